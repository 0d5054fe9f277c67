// morvane.plugins.analyzer.tavrin: workload-analysis scoring of a function's source text.
#include "capi/function.hpp"
#include "capi/module.hpp"
#include "capi/python.hpp"
#include "estimate_calls.hpp"
#include "gpu_estimates.hpp"
#include "score_rules.hpp"
#include "source_scoring.hpp"
#include "tavrin_state.hpp"

namespace morvane::tavrin {
namespace {

// The module's docstring. Its claim that every function works on its arguments alone refers to
// per-call inputs. The compiled framework patterns, their native counterparts and the keyword
// vocabulary are built once, while the module body runs, and are only read afterwards.
constexpr const char* module_doc =
    "Workload analysis scoring.\n"
    "\n"
    "Scores the source text of a Python function for its use of NumPy, pandas and\n"
    "scikit-learn and of seven indicator vocabularies, estimates GPU suitability, GPU\n"
    "speed-up and parallelisation potential, picks a workload pattern code and adapts\n"
    "detection thresholds. Every function works on its arguments alone.\n";

// In the order in which the module body defines them.
constexpr capi::FunctionDef functions[] = {
    capi::function<&quick_framework_score_call>("quick_framework_score",
                                                {capi::arg("code"), capi::arg("framework")})
        .doc("Fast pattern scoring using precompiled regex.\n"
             "\n"
             "Counts the non-overlapping, case-insensitive, whole-word matches of the\n"
             "framework's precompiled pattern in the code.\n"
             "\n"
             "Args:\n"
             "    code: Source text to scan.\n"
             "    framework: \"numpy\", \"pandas\" or \"sklearn\" (exact, case-sensitive).\n"
             "\n"
             "Returns:\n"
             "    float: 0.1 per match, at most 1.0; 0.0 for any other framework or None.\n"
             "\n"
             "Performance:\n"
             "    <100us for typical code snippets\n"),
    capi::function<&calculate_gpu_suitability_call>(
        "calculate_gpu_suitability",
        {capi::arg("gpu_operation_score"), capi::arg("gpu_data_size_score"),
         capi::arg("cpu_intensity"), capi::arg("gpu_available"), capi::arg("compute_capability")})
        .doc("Calculate overall GPU suitability score.\n"
             "\n"
             "Args:\n"
             "    gpu_operation_score: Score of GPU-friendly operations (0.0-1.0).\n"
             "    gpu_data_size_score: Score of data-size indicators (0.0-1.0).\n"
             "    cpu_intensity: CPU intensity score (0.0-1.0).\n"
             "    gpu_available: Whether a GPU is available.\n"
             "    compute_capability: GPU compute capability as \"major.minor\" (e.g. \"8.6\"),\n"
             "        or None. Major 8 and above weighs 1.2, 7 weighs 1.1, 6 weighs 1.0,\n"
             "        5 and below 0.8; a missing or unreadable version weighs 1.0.\n"
             "\n"
             "Returns:\n"
             "    float: GPU suitability from 0.0 to 1.0; 0.0 without a GPU. A NaN score\n"
             "    gives 0.0.\n"),
    capi::function<&gpu_speedup>(
        "estimate_gpu_speedup", {capi::arg("gpu_operation_score"), capi::arg("gpu_data_size_score"),
                                 capi::arg("gpu_available")})
        .doc("Estimate GPU speedup from static code analysis.\n"
             "\n"
             "Args:\n"
             "    gpu_operation_score: Score of GPU-friendly operations (0.0-1.0).\n"
             "    gpu_data_size_score: Score of data-size indicators (0.0-1.0).\n"
             "    gpu_available: Whether a GPU is available.\n"
             "\n"
             "Returns:\n"
             "    float: Estimated speed-up ratio: 1.0 when none is expected (no GPU, no GPU\n"
             "    operations), otherwise 2.0 to 15.0 by operation score, raised by up to half\n"
             "    again by the data-size score. A NaN score gives 1.0.\n"),
    capi::function<&parallelization_potential>(
        "calculate_parallelization_potential",
        {capi::arg("base_parallel_score"), capi::arg("embarrassing_bonus"),
         capi::arg("sequential_penalty"), capi::arg("loop_chunking_potential")})
        .doc("Calculate parallelization potential score.\n"
             "\n"
             "Args:\n"
             "    base_parallel_score: Score from parallel indicators (0.0-1.0).\n"
             "    embarrassing_bonus: Bonus from embarrassingly parallel patterns.\n"
             "    sequential_penalty: Penalty from sequential indicators.\n"
             "    loop_chunking_potential: Potential for loop chunking.\n"
             "\n"
             "Returns:\n"
             "    float: Parallelisation potential from 0.0 to 1.0. A NaN argument gives 0.0.\n"),
    capi::function<&score_indicators_call>("score_indicators",
                                           {capi::arg("code"), capi::arg("function_name")})
        .doc("Score code against all indicator categories.\n"
             "\n"
             "Counts the indicators of each category that occur in the lower-cased code;\n"
             "GPU-operation and embarrassingly-parallel indicators also count when they\n"
             "occur in the lower-cased function name.\n"
             "\n"
             "Args:\n"
             "    code: Source text of the function (str; None raises TypeError).\n"
             "    function_name: Name of the function; None or \"\" for no name.\n"
             "\n"
             "Returns:\n"
             "    tuple: (cpu_score, memory_score, parallel_score, gpu_op_score,\n"
             "    large_data_score, embarrassing_score, sequential_score) as ints.\n"),
    capi::function<&normalize_scores_call>(
        "normalize_scores",
        {capi::arg("cpu_score"), capi::arg("memory_score"), capi::arg("parallel_score"),
         capi::arg("gpu_op_score"), capi::arg("large_data_score")})
        .doc("Normalize indicator scores to 0.0-1.0 range.\n"
             "\n"
             "Args:\n"
             "    cpu_score: CPU indicator count (of 15).\n"
             "    memory_score: Memory indicator count (of 10).\n"
             "    parallel_score: Parallel indicator count (of 11).\n"
             "    gpu_op_score: GPU-operation indicator count (of 36).\n"
             "    large_data_score: Large-data indicator count (of 13).\n"
             "\n"
             "Returns:\n"
             "    tuple: The five counts as fractions of their category sizes, each from\n"
             "    0.0 to 1.0.\n"),
    capi::function<&score_framework_patterns_call>("score_framework_patterns", {capi::arg("code")})
        .doc("Score code for framework-specific patterns.\n"
             "\n"
             "Counts the keywords of the NumPy (25), pandas (18) and scikit-learn (18)\n"
             "vocabularies that occur in the lower-cased code, each keyword once.\n"
             "\n"
             "Args:\n"
             "    code: Source text to scan (str; None raises TypeError).\n"
             "\n"
             "Returns:\n"
             "    tuple: (numpy_score, pandas_score, sklearn_score), each from 0.0 to 1.0.\n"),
    capi::function<&determine_workload_pattern_call>(
        "determine_workload_pattern",
        {capi::arg("cpu_intensity"), capi::arg("memory_intensity"),
         capi::arg("parallelization_potential"), capi::arg("gpu_suitability"),
         capi::arg("gpu_operation_score"), capi::arg("numpy_score"), capi::arg("pandas_score"),
         capi::arg("sklearn_score"), capi::arg("sequential_count"), capi::arg("embarrassing_count"),
         capi::arg("cpu_threshold"), capi::arg("memory_threshold"), capi::arg("gpu_threshold"),
         capi::arg("numpy_threshold"), capi::arg("pandas_threshold"),
         capi::arg("sklearn_threshold"), capi::arg("gpu_available")})
        .doc("Determine primary workload pattern from scores.\n"
             "\n"
             "The first rule that holds decides: scikit-learn, pandas and NumPy scores\n"
             "above their thresholds, then GPU suitability (with a GPU), embarrassingly\n"
             "parallel code or parallelisation potential above 0.6, CPU and memory\n"
             "intensity above their thresholds, three or more sequential indicators.\n"
             "Comparisons are strict; a NaN score or threshold never passes its rule.\n"
             "\n"
             "Args:\n"
             "    cpu_intensity, memory_intensity, parallelization_potential,\n"
             "    gpu_suitability, gpu_operation_score, numpy_score, pandas_score,\n"
             "    sklearn_score: Scores (0.0-1.0).\n"
             "    sequential_count, embarrassing_count: Indicator counts.\n"
             "    cpu_threshold, memory_threshold, gpu_threshold, numpy_threshold,\n"
             "    pandas_threshold, sklearn_threshold: Detection thresholds.\n"
             "    gpu_available: Whether a GPU is available.\n"
             "\n"
             "Returns:\n"
             "    int: Workload pattern code:\n"
             "        0 MIXED, 1 CPU_INTENSIVE, 2 MEMORY_INTENSIVE, 3 PARALLEL_FRIENDLY,\n"
             "        4 SEQUENTIAL, 5 GPU_SUITABLE, 6 GPU_COMPUTE_INTENSIVE,\n"
             "        7 GPU_MEMORY_BOUND, 8 NUMPY_VECTORIZED, 9 NUMPY_LINALG,\n"
             "        10 PANDAS_DATAFRAME, 11 PANDAS_GROUPBY, 12 SKLEARN_TRAINING,\n"
             "        13 SKLEARN_INFERENCE.\n"),
    capi::function<&update_adaptive_threshold>(
        "update_adaptive_threshold",
        {capi::arg("current_threshold"), capi::arg("success_rate"), capi::arg("learning_rate"),
         capi::arg("min_threshold"), capi::arg("max_threshold")})
        .doc("Update adaptive threshold based on performance feedback.\n"
             "\n"
             "Threshold learning algorithm for framework detection accuracy: above a\n"
             "success rate of 0.8 the threshold rises by the learning rate, below 0.4 it\n"
             "falls by it, otherwise it stays; the result is then bounded, lower bound\n"
             "first.\n"
             "\n"
             "Args:\n"
             "    current_threshold: Threshold in use.\n"
             "    success_rate: Recent success rate (0.0-1.0).\n"
             "    learning_rate: Step by which the threshold moves.\n"
             "    min_threshold: Lower bound.\n"
             "    max_threshold: Upper bound.\n"
             "\n"
             "Returns:\n"
             "    float: The new threshold. A NaN success rate or learning rate leaves the\n"
             "    threshold unchanged, a NaN bound is not applied, and a NaN current\n"
             "    threshold is returned as it is.\n"),
};

// Runs the module body in a fixed order. It imports `re`, then fills the shared TavrinState, then
// adds the functions. The state it fills is the framework pattern dict, the per-framework
// WordAlternation slots and the keyword vocabulary. quick_framework_score,
// score_framework_patterns and score_indicators read these through the module state without
// checking that they exist. If a step throws, the later steps are skipped, including the load
// message.
void exec_tavrin(PyObject* module) {
  // The framework patterns are compiled with whatever module this import yields, not with a fixed
  // engine. A framework gets a native counter only when its compiled object has type name
  // "re.Pattern", the exact source text and flags equal to IGNORECASE | UNICODE (2 | 32 = 34). Any
  // other framework falls back to calling finditer or findall on the compiled object.
  capi::Ref re_module = capi::import_into(module, "re");
  // This call fills only the slots that are still empty. If the module body runs again, the
  // patterns and vocabulary from the first run are kept, and the new `re` module is not used to
  // recompile them. A framework whose native slot was filled keeps it.
  prepare_source_scoring(re_module.get());
  // Adds the entries of `functions` in the order the table lists them, each with its argument
  // names and docstring. Adding them after the preparation step means the compiled patterns and
  // vocabulary that the scoring entries read are already in place.
  capi::add_functions(module, functions);
  // This line is reached only when the import, the preparation and the adding of functions all
  // finished without throwing. The message therefore marks a module whose scoring state is ready.
  capi::log_load_message(module, "Tavrin workload analysis scoring loaded");
}

}  // namespace

// Declares the extension module under its dotted name, with module_doc as its docstring and
// exec_tavrin as its execution step. TavrinState is named as the state type that the scoring
// functions reach through `tavrin_module.state()`, for the compiled patterns, the native pattern
// slots and the vocabulary.
CAPI_MODULE(tavrin, "morvane.plugins.analyzer.tavrin", module_doc, exec_tavrin, TavrinState)

}  // namespace morvane::tavrin

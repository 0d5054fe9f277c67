#include "source_scoring.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "capi/python.hpp"
#include "score_rules.hpp"
#include "tavrin_state.hpp"

namespace morvane::tavrin {
namespace {

struct FrameworkPattern {
  const char* framework;
  const char* pattern;
};
constexpr FrameworkPattern framework_pattern_sources[] = {
    {"numpy", R"(\b(numpy|np\.|ndarray|array|vectorize|matmul|linalg)\b)"},
    {"pandas", R"(\b(pandas|pd\.|DataFrame|Series|groupby|merge|pivot)\b)"},
    {"sklearn", R"(\b(sklearn|fit|predict|transform|GridSearchCV|RandomForest)\b)"},
};

static_assert(std::size(framework_pattern_sources) == kFrameworks);

// A pattern of the interpreter's own regular-expression engine. Its finditer yields the very
// matches its findall lists, so counting them needs no list; a pattern that a substituted `re`
// module made keeps the findall it was given.
bool is_regular_expression(PyObject* pattern) {
  return std::strcmp(Py_TYPE(pattern)->tp_name, "re.Pattern") == 0;
}

// Whether `compiled` is exactly `source` compiled by the interpreter's engine with
// IGNORECASE (its flags then read IGNORECASE | UNICODE), the pattern WordAlternation counts.
bool is_own_pattern(PyObject* compiled, const char* source) {
  static const capi::Name pattern("pattern"), flags("flags");
  constexpr long kIgnoreCaseUnicode = 2 | 32;
  if (!is_regular_expression(compiled)) return false;
  capi::Ref text = capi::get_attr(compiled, pattern);
  capi::Ref flag_value = capi::get_attr(compiled, flags);
  return PyUnicode_Check(text.get()) && PyUnicode_CompareWithASCIIString(text.get(), source) == 0 &&
         PyLong_Check(flag_value.get()) && PyLong_AsLong(flag_value.get()) == kIgnoreCaseUnicode;
}

capi::Ref compile_framework_patterns(PyObject* re_module) {
  static const capi::Name compile("compile"), ignorecase("IGNORECASE");
  capi::Ref flags = capi::get_attr(re_module, ignorecase);
  capi::Ref patterns = capi::checked(PyDict_New());
  for (const FrameworkPattern& source : framework_pattern_sources) {
    capi::Ref text = capi::to_python(source.pattern);
    capi::Ref compiled = capi::call_method(re_module, compile, {text.get(), flags.get()});
    const std::size_t index = static_cast<std::size_t>(&source - framework_pattern_sources);
    if (is_own_pattern(compiled.get(), source.pattern)) {
      tavrin_module.state().native_patterns[index].emplace(source.pattern);
    }
    capi::checked_status(PyDict_SetItemString(patterns.get(), source.framework, compiled.get()));
  }
  return patterns;
}

// Before 3.12 a str may still have to be put into its compact form before its code units
// are read.
void make_ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
  capi::checked_status(PyUnicode_READY(text));
#else
  static_cast<void>(text);
#endif
}

// Code points lowered at a time: a long text never has a lowered copy of its whole length.
constexpr Py_ssize_t kLoweredPiece = Py_ssize_t{1} << 16;

void feed(KeywordMatcher::Search& search, PyObject* lowered_piece) {
  make_ready(lowered_piece);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(lowered_piece));
  const void* data = PyUnicode_DATA(lowered_piece);
  switch (PyUnicode_KIND(lowered_piece)) {
    case PyUnicode_1BYTE_KIND:
      return search.feed(std::span(static_cast<const Py_UCS1*>(data), length));
    case PyUnicode_2BYTE_KIND:
      return search.feed(std::span(static_cast<const Py_UCS2*>(data), length));
    default:
      return search.feed(std::span(static_cast<const Py_UCS4*>(data), length));
  }
}

// The keywords in `text.lower()`, exactly Python's case mapping. Text of code points below 256
// is lowered inside the scan; other text is lowered a piece at a time and scanned in each
// piece's own code units. str.lower() maps every character on its own except a
// capital sigma, whose two lower forms both lie outside the keywords' ASCII alphabet, so the
// pieces lowered apart hold the keywords of the text lowered at once.
KeywordSet find_keywords_lowered(PyObject* text, const char* function, const char* parameter) {
  static const capi::Name lower("lower");
  if (text == Py_None) {
    capi::raise_format(PyExc_TypeError, "%s() argument '%s' must be str, not None", function,
                       parameter);
  }
  make_ready(text);
  KeywordMatcher::Search search = tavrin_module.state().vocabulary->search();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
    // Code points below 256 are lowered by the search itself: no lowered copy at all.
    search.feed_lowered(std::span(static_cast<const Py_UCS1*>(PyUnicode_DATA(text)),
                                  static_cast<std::size_t>(length)));
    return search.found();
  }
  if (length <= kLoweredPiece) {
    feed(search, capi::call_method(text, lower).get());
    return search.found();
  }
  for (Py_ssize_t start = 0; start < length; start += kLoweredPiece) {
    capi::Ref piece =
        capi::checked(PyUnicode_Substring(text, start, std::min(start + kLoweredPiece, length)));
    feed(search, capi::call_method(piece.get(), lower).get());
  }
  return search.found();
}

// The number of matches of `pattern` in `text`, counted up to `enough`: past that the score
// cannot change, so the rest of a long text is not scanned.
std::size_t count_matches(PyObject* pattern, PyObject* text, std::size_t enough) {
  static const capi::Name finditer("finditer");
  capi::Ref matches = capi::call_method(pattern, finditer, {text});
  std::size_t count = 0;
  while (count < enough) {
    capi::Ref match = capi::Ref::steal(PyIter_Next(matches.get()));
    if (!match) {
      if (PyErr_Occurred()) capi::throw_error_set();
      break;
    }
    ++count;
  }
  return count;
}

bool is_ready_ascii(PyObject* text) {
  make_ready(text);
  return PyUnicode_IS_ASCII(text);
}

}  // namespace

void prepare_source_scoring(PyObject* re_module) {
  TavrinState& state = tavrin_module.state();
  if (!state.framework_patterns) state.framework_patterns = compile_framework_patterns(re_module);
  if (!state.vocabulary) state.vocabulary.emplace();
}

double quick_framework_score_call(capi::Str code, capi::Str framework) {
  static const capi::Name findall("findall");
  if (framework.is_none()) return 0.0;
  const TavrinState& state = tavrin_module.state();
  PyObject* pattern = PyDict_GetItemWithError(state.framework_patterns.get(), framework.obj);
  if (pattern == nullptr) {
    if (PyErr_Occurred()) capi::throw_error_set();
    return 0.0;
  }
  // None as the code goes on to the pattern, which raises as the engine does.
  if (!code.is_none() && is_ready_ascii(code.obj)) {
    for (std::size_t index = 0; index < kFrameworks; ++index) {
      const std::optional<WordAlternation>& native = state.native_patterns[index];
      if (native && PyUnicode_CompareWithASCIIString(
                        framework.obj, framework_pattern_sources[index].framework) == 0) {
        const std::span text(PyUnicode_1BYTE_DATA(code.obj),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(code.obj)));
        return quick_framework_score(native->count(text, kMatchesForFullScore));
      }
    }
  }
  if (is_regular_expression(pattern)) {
    return quick_framework_score(count_matches(pattern, code.obj, kMatchesForFullScore));
  }
  capi::Ref matches = capi::call_method(pattern, findall, {code.obj});
  const Py_ssize_t count = PyObject_Length(matches.get());
  if (count < 0) capi::throw_error_set();
  return quick_framework_score(static_cast<std::size_t>(count));
}

std::tuple<double, double, double> score_framework_patterns_call(capi::Str code) {
  const KeywordSet found = find_keywords_lowered(code.obj, "score_framework_patterns", "code");
  const FrameworkScores scores =
      framework_scores(tavrin_module.state().vocabulary->count_framework_keywords(found));
  return {scores.numpy, scores.pandas, scores.sklearn};
}

std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
           std::int32_t>
score_indicators_call(capi::Str code, capi::Str function_name) {
  const KeywordSet in_code = find_keywords_lowered(code.obj, "score_indicators", "code");
  KeywordSet in_name;
  if (!function_name.is_none() && PyUnicode_GET_LENGTH(function_name.obj) > 0) {
    in_name = find_keywords_lowered(function_name.obj, "score_indicators", "function_name");
  }
  const IndicatorCounts counts =
      tavrin_module.state().vocabulary->count_indicators(in_code, in_name);
  return {counts.cpu,           counts.memory,     counts.parallel,
          counts.gpu_operation, counts.large_data, counts.embarrassingly_parallel,
          counts.sequential};
}

}  // namespace morvane::tavrin

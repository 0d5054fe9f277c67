// morvane.memory.brantor: FastRedBlackTree, a red-black tree of free memory
// blocks keyed by block size, for best-fit and exact-size queries.
#include "capi/type.hpp"
#include "module_objects.hpp"
#include "tree_operations.hpp"
#include "tree_statistics.hpp"

namespace morvane::brantor {

namespace {

constexpr const char* module_doc =
    "Morvane Memory Foundation - Brantor\n"
    "\n"
    "FastRedBlackTree keeps the free blocks of a memory pool keyed by size and answers\n"
    "best-fit and exact-size queries. Insert operations are counted, and every\n"
    "sample_rate-th one sampled, through AtomicCounter when quillet is available.\n";

// init_tree takes one argument, sample_rate, which defaults to 100. Because type() stores this
// definition as the constructor, add_text_signature builds the signature from it: parameter_list
// writes the repr of the default, so help() shows "FastRedBlackTree(sample_rate=100)".
constexpr capi::FunctionDef constructor =
    capi::constructor<&init_tree>({capi::arg("sample_rate") = 100});

// add_methods installs these in table order, after the type exists. Python names "delete", "size"
// and "clear" map to delete_block, block_count and clear_tree. _sanitize_size is a static method
// and takes no self.
constexpr capi::FunctionDef methods[] = {
    capi::static_method<&sanitize_size>("_sanitize_size", {capi::arg("size", "int")})
        .returns("int")
        .doc("Validate size."),
    capi::method<&insert>("insert", {capi::arg("size", "int"), capi::arg("block", "MemoryBlock")})
        .returns("bool")
        .doc("Insert block into tree."),
    capi::method<&get_write_lock>("get_write_lock")
        .doc("Return the tree's writer/reader mutex (threading.Lock)."),
    capi::method<&find_best_fit>("find_best_fit",
                                 {capi::arg("size", "int"), capi::arg("alignment", "int") = 1})
        .returns("Optional[MemoryBlock]")
        .doc("Find best-fit block (synchronized read)."),
    capi::method<&find_all_exact>("find_all_exact", {capi::arg("size", "int")})
        .returns("List[MemoryBlock]")
        .doc("Find all blocks of exact size (synchronized read)."),
    capi::method<&delete_block>("delete",
                                {capi::arg("size", "int"), capi::arg("block", "MemoryBlock")})
        .returns("bool")
        .doc("Delete specific block."),
    capi::method<&remove_ge>("remove_ge", {capi::arg("size", "int")})
        .returns("Tuple[Optional[int], Optional[MemoryBlock]]")
        .doc("Remove and return best-fit block >= size."),
    capi::method<&get_stats>("get_stats").returns("Dict[str, Any]").doc("Get tree statistics."),
    capi::method<&block_count>("size").returns("int").doc("Get total block count."),
    capi::method<&clear_tree>("clear").returns("None").doc("Clear all blocks."),
    capi::method<&get_size_distribution>("get_size_distribution")
        .returns("Dict[int, int]")
        .doc("Get size distribution."),
    capi::method<&reset_circuit_breaker>("reset_circuit_breaker")
        .returns("None")
        .doc("Reset circuit breaker stats."),
    capi::method<&get_statistics>("get_statistics")
        .returns("Dict[int, List[float]]")
        .doc("Get timing statistics (empty for sampling mode)."),
};

// This table is static and not const because the type keeps the pointer. The all-null entry ends
// it. Since a setter is given, assignment calls set_read_lock_acquisitions, and deletion calls it
// with a null value.
PyGetSetDef properties[] = {
    capi::property<TreeObject, &read_lock_acquisitions, &set_read_lock_acquisitions>(
        "read_lock_acquisitions", "Number of locked reads."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These slots route repr(), len() and truth tests of a tree to tree_repr, tree_length and
// tree_truth.
const PyType_Slot more_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(tree_repr)},
    {Py_sq_length, reinterpret_cast<void*>(tree_length)},
    {Py_nb_bool, reinterpret_cast<void*>(tree_truth)},
};

// TreeObject itself decides whether the type is garbage-collected, through its traverse() and
// clear(). kept_in makes add_type store the created type in BrantorState::tree_type, which
// is_exact_tree compares against.
const capi::TypeDefinition tree_definition =
    capi::type<TreeObject, &constructor>(
        "morvane.memory.brantor.FastRedBlackTree",
        "Native intrusive Red-Black tree.\n"
        "\n"
        "One native record per stored block, keyed by an unsigned 64-bit size; further\n"
        "blocks of a size already present join that size's chain. Every operation that\n"
        "reads or changes the tree holds write_lock (a threading.Lock), readers included.")
        .with_methods(methods)
        .with_properties(properties)
        .with_slots(more_slots)
        .kept_in<&BrantorState::tree_type>();

// `from .quillet import AtomicCounter`, or None when that raises ImportError
// (a module without the name fails the import the way `from ... import` does).
capi::Ref import_atomic_counter() {
  static const capi::Name atomic_counter("AtomicCounter");
  capi::Ref counter;
  // If either the import or the attribute lookup yields an empty Ref, the result falls through to
  // None.
  if (capi::Ref quillet = capi::import_or_null("morvane.memory.quillet")) {
    counter = capi::find_attr(quillet.get(), atomic_counter);
  }
  return counter ? std::move(counter) : capi::Ref::borrow(Py_None);
}

// Callers rely on the build token and ATOMIC_AVAILABLE: other code reads them
// under exactly these names and values.
void exec_brantor(PyObject* module) {
  // The `time` global must be bound before capture_module_objects runs, because it reads the clock
  // through this module global.
  capi::import_into(module, "threading");
  capi::import_into(module, "time");
  capi::import_into(module, "math");
  capi::import_names_into(module, "typing", {"List", "Optional", "Tuple", "Dict", "Any"});
  capi::import_names_into(module, "morvane.memory.pellan", {"MemoryBlock"});
  // The build token is published as a str under __build_token__.
  capi::Ref token = capi::to_python("j57-uapavr-vyrzu-u6");
  capi::set_attr(module, "__build_token__", token.get());
  // As `try: from .quillet import AtomicCounter; ATOMIC_AVAILABLE = True` with its
  // `except ImportError: ATOMIC_AVAILABLE = False; AtomicCounter = None` would bind them.
  capi::Ref atomic_counter = import_atomic_counter();
  // In both branches the bindings land in the same order as the Python try/except: AtomicCounter
  // before ATOMIC_AVAILABLE on success, and after it on failure.
  const bool available = atomic_counter.get() != Py_None;
  if (available) capi::set_attr(module, "AtomicCounter", atomic_counter.get());
  capi::set_attr(module, "ATOMIC_AVAILABLE", available ? Py_True : Py_False);
  if (!available) capi::set_attr(module, "AtomicCounter", Py_None);
  // add_type also runs the kept_in hook, so tree_type is set in the state before any method can
  // run.
  capi::Ref tree_type = capi::add_type(module, tree_definition);
  capi::add_methods(tree_type.get(), tree_definition);
  // This runs last, so `time` is already bound. When atomic_counter is None, counter_api_of
  // rejects it as a non-type, and counter_type and counter_api stay empty.
  capture_module_objects(module, atomic_counter.get());
}

}  // namespace

CAPI_MODULE(brantor, "morvane.memory.brantor", module_doc, exec_brantor, BrantorState)

}  // namespace morvane::brantor

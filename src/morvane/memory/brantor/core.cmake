# The red-black tree, header-only: linked by the extension and by its C++ tests.
include_guard(GLOBAL)
add_library(brantor_core INTERFACE)
target_include_directories(brantor_core INTERFACE ${CMAKE_CURRENT_LIST_DIR})

# Keyword matching, the framework patterns' word alternations, the workload vocabulary, the
# score rules and the GPU estimates: plain C++, linked by the extension and by its C++ tests.
include_guard(GLOBAL)
add_library(tavrin_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/keyword_matcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_alternation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workload_vocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/score_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpu_estimates.cpp)
target_include_directories(tavrin_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The scores must be bit-exact: no fused multiply-add may merge a product into a sum. Public,
# so that whatever links the core and computes with its results is compiled the same way.
target_compile_options(tavrin_core PUBLIC -ffp-contract=off)

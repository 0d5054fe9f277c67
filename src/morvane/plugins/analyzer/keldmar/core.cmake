# The performance and workload windows, the adaptation and memory decisions and the resource
# prediction: plain C++, linked by the extension and by its C++ tests.
include_guard(GLOBAL)
add_library(keldmar_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/performance_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workload_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptation_decisions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_decisions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_prediction.cpp)
target_include_directories(keldmar_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})

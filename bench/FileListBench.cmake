# The file list with many rows (bench/FileListBench.cpp).
add_executable(file_list_bench ${CMAKE_CURRENT_LIST_DIR}/FileListBench.cpp)
target_link_libraries(file_list_bench PRIVATE ombrelle_lib ombrelle_warnings Qt6::Widgets)

# The folder scan bench (see FolderScanBench.cpp); included from CMakeLists.txt.
add_executable(folder_scan_bench ${CMAKE_CURRENT_LIST_DIR}/FolderScanBench.cpp)
target_link_libraries(folder_scan_bench PRIVATE ombrelle_lib ombrelle_warnings Qt6::Widgets)

# The libraries below app/ and tools/ are layers: each is one static library made of the
# sources of its folders and links only the layers it names. Linking alone does not stop a
# source from including a header of a layer above it, so check_layers.py reads the same
# table and fails the build on such an include.
#
#   kx_add_layer(<target> DIRS <folders...> [DEPENDS <layers...>] [LIBS <system libraries...>])
#   kx_add_layer_check()   after the last layer
function(kx_add_layer name)
    cmake_parse_arguments(L "" "" "DIRS;DEPENDS;LIBS" ${ARGN})
    set(sources)
    foreach(dir IN LISTS L_DIRS)
        file(GLOB dir_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
        list(APPEND sources ${dir_sources})
    endforeach()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
    add_dependencies(${name} kx_layer_check)
    list(JOIN L_DIRS "," dirs)
    list(JOIN L_DEPENDS "," depends)
    set_property(GLOBAL APPEND PROPERTY KX_LAYER_TABLE "${name} ${dirs} ${depends}")
    set_property(GLOBAL APPEND PROPERTY KX_LAYER_DIRS ${L_DIRS})
endfunction()

function(kx_add_layer_check)
    get_property(table GLOBAL PROPERTY KX_LAYER_TABLE)
    get_property(dirs GLOBAL PROPERTY KX_LAYER_DIRS)
    list(JOIN table "\n" table_text)
    set(table_file "${CMAKE_BINARY_DIR}/layers.txt")
    file(CONFIGURE OUTPUT "${table_file}" CONTENT "${table_text}\n" @ONLY)
    set(files)
    foreach(dir IN LISTS dirs)
        file(GLOB dir_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp"
             "${CMAKE_SOURCE_DIR}/${dir}/*.h")
        list(APPEND files ${dir_files})
    endforeach()
    set(stamp "${CMAKE_BINARY_DIR}/layers.checked")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/cmake/check_layers.py"
                "${table_file}" "${CMAKE_SOURCE_DIR}" "${stamp}"
        DEPENDS "${CMAKE_SOURCE_DIR}/cmake/check_layers.py" "${table_file}" ${files}
        COMMENT "Checking that each layer includes only the layers below it")
    add_custom_target(kx_layer_check DEPENDS "${stamp}")
endfunction()

# The libraries below app/ and tools/ are layers: each is one static library made of the
# sources of its folders and links only the layers it names. Linking alone does not stop a
# source from including a header of a folder it does not link, so check_layers.py fails the
# build on such an include. It judges every target of the build, layers or not, by what the
# target links: a target may include the folders of its own sources and of the targets it
# reaches through its link libraries, and no other folder of the repository.
#
#   kx_add_layer(<target> DIRS <folders...> [DEPENDS <layers...>] [LIBS <system libraries...>])
#   kx_add_layer_check([OPEN <folders...>])   after the last target of the build; the OPEN
#       folders share among themselves: a file below one may include any folder below any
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
endfunction()

# The targets defined in DIR and every folder below it.
function(kx_targets_below dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kx_targets_below("${sub}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The line of one target for check_layers.py, "<name>\t<sources>\t<link libraries>", in ROW,
# and the folders of its sources in FOLDERS: the sources relative to the repository (generated
# ones left out), the link libraries as CMake holds them (generator expressions included; the
# script picks out the target names).
function(kx_layer_row target row folders)
    get_target_property(home ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(own)
    set(own_folders)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${home}" NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" generated)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" in_repository)
        if(generated OR NOT in_repository)
            continue()
        endif()
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
        list(APPEND own "${path}")
        cmake_path(GET path PARENT_PATH folder)
        list(APPEND own_folders "${folder}")
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(depends)
    foreach(link IN LISTS links interface)
        if(link)
            list(APPEND depends "${link}")
        endif()
    endforeach()
    list(JOIN own "," own_text)
    list(JOIN depends "," depends_text)
    set(${row} "${target}\t${own_text}\t${depends_text}" PARENT_SCOPE)
    set(${folders} ${own_folders} PARENT_SCOPE)
endfunction()

function(kx_add_layer_check)
    cmake_parse_arguments(C "" "" "OPEN" ${ARGN})
    set(open)
    foreach(folder IN LISTS C_OPEN)
        list(APPEND open --open "${folder}")
    endforeach()
    kx_targets_below("${CMAKE_SOURCE_DIR}" targets)
    set(lines)
    set(judged)
    set(folders)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "UTILITY")
            continue()
        endif()
        kx_layer_row(${target} row row_folders)
        list(APPEND lines "${row}")
        list(APPEND folders ${row_folders})
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND judged ${target})
        endif()
    endforeach()
    list(JOIN lines "\n" table_text)
    set(table_file "${CMAKE_BINARY_DIR}/layers.txt")
    file(CONFIGURE OUTPUT "${table_file}" CONTENT "${table_text}\n" @ONLY)

    list(REMOVE_DUPLICATES folders)
    set(files)
    foreach(folder IN LISTS folders)
        file(GLOB folder_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp"
             "${CMAKE_SOURCE_DIR}/${folder}/*.c" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
        list(APPEND files ${folder_files})
    endforeach()
    set(stamp "${CMAKE_BINARY_DIR}/layers.checked")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/cmake/check_layers.py"
                "${table_file}" "${CMAKE_SOURCE_DIR}" "${stamp}" ${open}
        DEPENDS "${CMAKE_SOURCE_DIR}/cmake/check_layers.py" "${table_file}" ${files}
        COMMENT "Checking that each target includes only the folders it links")
    add_custom_target(kx_layer_check DEPENDS "${stamp}")
    foreach(target IN LISTS judged)
        add_dependencies(${target} kx_layer_check)
    endforeach()
endfunction()

# Compiles a Slice file into <target>'s sources: slice2cpp runs at build time.
# tavix_add_slice(<target> <file.ice> [INCLUDE_DIRS <dir>...]): the directories are searched
# for the files that <file.ice> includes (slice2cpp -I); compile those into <target> too.
function(tavix_add_slice target ice)
    cmake_parse_arguments(PARSE_ARGV 2 _slice "" "" "INCLUDE_DIRS")
    get_filename_component(_name ${ice} NAME_WE)
    get_filename_component(_abs ${ice} ABSOLUTE)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated)
    set(_includes "")
    foreach(_dir IN LISTS _slice_INCLUDE_DIRS)
        get_filename_component(_dir ${_dir} ABSOLUTE)
        list(APPEND _includes -I${_dir})
    endforeach()
    add_custom_command(
        OUTPUT ${_out}/${_name}.cpp ${_out}/${_name}.h
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
        COMMAND ${Ice_SLICE2CPP_EXECUTABLE} ${_includes} --output-dir ${_out} ${_abs}
        DEPENDS ${_abs}
        COMMENT "slice2cpp ${_name}.ice")
    target_sources(${target} PRIVATE ${_out}/${_name}.cpp)
    target_include_directories(${target} PRIVATE ${_out})
endfunction()

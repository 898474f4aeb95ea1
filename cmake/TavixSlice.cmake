# Compiles a Slice file into <target>'s sources: slice2cpp runs at build time.
function(tavix_add_slice target ice)
    get_filename_component(_name ${ice} NAME_WE)
    get_filename_component(_abs ${ice} ABSOLUTE)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated)
    add_custom_command(
        OUTPUT ${_out}/${_name}.cpp ${_out}/${_name}.h
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
        COMMAND ${Ice_SLICE2CPP_EXECUTABLE} --output-dir ${_out} ${_abs}
        DEPENDS ${_abs}
        COMMENT "slice2cpp ${_name}.ice")
    target_sources(${target} PRIVATE ${_out}/${_name}.cpp)
    target_include_directories(${target} PRIVATE ${_out})
endfunction()

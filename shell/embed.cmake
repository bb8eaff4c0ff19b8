# velto_embed(<target> INPUT <file> NAMESPACE <ns> SYMBOL <name> [BROTLI])
#
# Makes the static library <target> holding <file> as
#   extern const unsigned char <ns>::<name>[];
#   extern const std::size_t <ns>::<name>_size;
#   extern const std::size_t <ns>::<name>_original_size;   (BROTLI only)
# declared in the header <target>.hpp, which linking <target> puts on the include path.
# Without BROTLI the array holds the file's bytes and then a zero that _size leaves out.
#
# This is a function, so once this file is included every later folder of the build can
# call it; it needs the velto_embed_asset tool, which shell/CMakeLists.txt defines.

function(velto_embed target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BROTLI" "INPUT;NAMESPACE;SYMBOL" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velto_embed(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required INPUT NAMESPACE SYMBOL)
    if(NOT arg_${required})
      message(FATAL_ERROR "velto_embed(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET velto_embed_asset)
    message(FATAL_ERROR "velto_embed(${target}): the velto_embed_asset tool is not defined")
  endif()

  cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE input)
  # The header sits alone in its own folder so that linking <target> exposes nothing else.
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(header "${out_dir}/include/${target}.hpp")
  set(source "${out_dir}/${target}.cpp")
  set(brotli_flag "")
  set(how "")
  if(arg_BROTLI)
    set(brotli_flag --brotli)
    set(how " (Brotli)")
  endif()

  file(MAKE_DIRECTORY "${out_dir}/include")
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND velto_embed_asset ${brotli_flag}
            --namespace "${arg_NAMESPACE}" --symbol "${arg_SYMBOL}"
            --input "${input}" --source "${source}" --header "${header}"
    DEPENDS "${input}" velto_embed_asset
    COMMENT "Embedding ${arg_INPUT}${how} as ${arg_NAMESPACE}::${arg_SYMBOL}"
    VERBATIM)

  add_library(${target} STATIC "${source}" "${header}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC "${out_dir}/include")
endfunction()

# Makes navindex's man page with help2man, run as a script (cmake -P) by the build:
#   -DNAVINDEX=<the program> -DHELP2MAN=<help2man> -DVERSION=<x.y.z> -DOUTPUT=<navindex.1>
# The page is the main help (help2man reads `navindex --help`), and a COMMANDS section with the
# help of every command that the main help lists. The version is given, so that the page does not
# depend on what `navindex --version` prints. Any failure stops the build; nothing half made is
# left at OUTPUT.
foreach(argument NAVINDEX HELP2MAN VERSION OUTPUT)
  if(NOT ${argument})
    message(FATAL_ERROR "navindex-man-page: -D${argument}=... is missing")
  endif()
endforeach()

# Run through PATH, so that the usage lines say "navindex" and not the build tree's path.
get_filename_component(program_dir ${NAVINDEX} DIRECTORY)
set(ENV{PATH} "${program_dir}:$ENV{PATH}")

# The help of `navindex ARGS...`, in `result`; a failure to give it stops the build.
function(navindex_help result)
  execute_process(COMMAND navindex ${ARGN} --help RESULT_VARIABLE status OUTPUT_VARIABLE help
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "navindex-man-page: `navindex ${ARGN} --help` failed (${status}): ${errors}")
  endif()
  set(${result} "${help}" PARENT_SCOPE)
endfunction()

# The commands: the first word of each line of the main help's "Subcommands:" list.
navindex_help(main_help)
string(REGEX MATCH "\nSubcommands:\n[^\n]+(\n  [^\n]+)*" listing "${main_help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listing}")
if(NOT names)
  message(FATAL_ERROR "navindex-man-page: no \"Subcommands:\" list in `navindex --help`")
endif()

# help2man's include file: roff text, each help shown as it is printed (no fill), with roff's
# escape character and control characters at line starts made literal, and minus signs that stay
# minus signs (not hyphens) when an option is copied from the page.
set(include_text "[COMMANDS]\nEach command has options of its own, after its name.\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  navindex_help(command_help ${name})
  string(STRIP "${command_help}" command_help)
  string(REPLACE "\\" "\\e" command_help "${command_help}")
  string(REPLACE "-" "\\-" command_help "${command_help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" command_help "${command_help}")
  string(APPEND include_text ".SS ${name}\n.nf\n${command_help}\n.fi\n")
endforeach()
set(include_file ${OUTPUT}.include)
file(WRITE ${include_file} "${include_text}")

set(partial ${OUTPUT}.partial)
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
    "--name=ask a navigation index service spatial and structural questions, or serve one"
    --include=${include_file} --output=${partial} navindex
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "navindex-man-page: help2man failed (${status}): ${errors}")
endif()
file(RENAME ${partial} ${OUTPUT})

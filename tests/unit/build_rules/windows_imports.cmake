# Fails when a Windows program imports a DLL that Windows itself does not
# bring: the programs are linked statically (libgcc, libstdc++, winpthread and
# every library of the dependency cache), so a copied .exe runs on its own. A
# shared library slipping into the cache, or a lost -static, shows up here as
# libstdc++-6.dll, libwinpthread-1.dll, SDL2.dll, libcurl.dll …
set(system_dlls
  "api-ms-win-[a-z0-9-]+" kernel32 kernelbase ntdll msvcrt ucrtbase advapi32 bcrypt crypt32 secur32
  ws2_32 iphlpapi dnsapi user32 gdi32 shell32 shlwapi ole32 oleaut32 imm32 winmm version setupapi
  userenv normaliz wldap32)
list(JOIN system_dlls "|" alternatives)

file(GLOB programs ${BIN_DIR}/*.exe)
if(NOT programs)
  message(FATAL_ERROR "no program in ${BIN_DIR}")
endif()
set(failures "")
foreach(program ${programs})
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${program}")
  endif()
  cmake_path(GET program FILENAME name)
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(${alternatives})\\.dll$")
      string(APPEND failures "  ${name} imports ${dll}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Windows programs that need DLLs beside them:\n${failures}")
endif()
list(LENGTH programs count)
message(STATUS "${count} Windows programs import Windows' own DLLs only")

# Refuses build settings that would make a broken client, or that could not
# be pasted safely into the generated source. CMakeLists.txt includes this
# file; the tests run it on its own, with -D settings and -P.
if(UPDATE_HOST STREQUAL "")
  message(FATAL_ERROR "UPDATE_HOST must name the update server; it is empty")
endif()
if(NOT UPDATE_HOST MATCHES "^[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "UPDATE_HOST must be a host name or an IPv4 address, not '${UPDATE_HOST}'")
endif()
if(SERVICE_WEB_ADDRESS MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "SERVICE_WEB_ADDRESS must not hold quotes, backslashes or line feeds")
endif()
if(NOT UPDATE_PORT MATCHES "^[0-9]+$" OR UPDATE_PORT LESS 1 OR UPDATE_PORT GREATER 65535)
  message(FATAL_ERROR "UPDATE_PORT must be a number from 1 to 65535, not '${UPDATE_PORT}'")
endif()

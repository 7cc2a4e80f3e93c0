# The systemd units, generated from contrib/systemd/*.in with the installed
# binary's full path, into ${PROJECT_BINARY_DIR}/systemd. Each service is
# complete on its own; the sandbox that they all share is written once, in
# contrib/systemd/sandbox.conf, and pasted into each.
#
# The account files stay in /etc/ddns-client whatever the prefix: that is
# where an administrator looks, and where systemd's own units read theirs.
# The plain units read /etc/ddns-client/account and the password in
# /etc/ddns-client/password; the template units (ddns-client@.service and
# the others) read /etc/ddns-client/NAME.conf and NAME.password for
# instance NAME, so that each account or domain is one pair of files and
# one instance.
set(ddns_account_dir "/etc/ddns-client")
set(ddns_units_dir "${PROJECT_BINARY_DIR}/systemd")
file(READ "${PROJECT_SOURCE_DIR}/contrib/systemd/sandbox.conf" sandbox)
string(STRIP "${sandbox}" sandbox)

# ddns_configure_units(<at> <account file> <password file> <description suffix>)
# writes ddns-client<at>.service, .timer and ddns-client-background<at>.service.
function(ddns_configure_units at account_file password_file description_suffix)
  if(at STREQUAL "@")
    set(unit_service "ddns-client@NAME.service")
    set(unit_timer "ddns-client@NAME.timer")
  else()
    set(unit_service "ddns-client.service")
    set(unit_timer "ddns-client.timer")
  endif()
  foreach(unit ddns-client.service ddns-client.timer ddns-client-background.service)
    string(REGEX REPLACE "[.]" "${at}." unit_file "${unit}")
    configure_file("${PROJECT_SOURCE_DIR}/contrib/systemd/${unit}.in"
                   "${ddns_units_dir}/${unit_file}" @ONLY)
  endforeach()
endfunction()
ddns_configure_units("" "${ddns_account_dir}/account" "${ddns_account_dir}/password" "")
ddns_configure_units("@" "${ddns_account_dir}/%i.conf" "${ddns_account_dir}/%i.password" " for %i")

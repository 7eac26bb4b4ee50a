# The sign-in (authorisation) page follows the server unless it was set on its own: a build
# pointed at another server must not send its users to the local service's sign-in page.
#   vantrose_sign_in_page(<out-var> <server-base> <page-set-on-its-own-or-empty>)
function(vantrose_sign_in_page out server_base page)
  if(page STREQUAL "")
    string(REGEX REPLACE "/+$" "" server_base "${server_base}")
    set(page "${server_base}/oauth/authorize")
  endif()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

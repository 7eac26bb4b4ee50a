# cmake -P: the sign-in page the build derives from the server's address.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SignInPage.cmake)

set(failures 0)
# server base | page set on its own | expected page
foreach(row
    "http://127.0.0.1:8787||http://127.0.0.1:8787/oauth/authorize"
    "http://127.0.0.1:18950||http://127.0.0.1:18950/oauth/authorize"
    "https://api.example.com/||https://api.example.com/oauth/authorize"
    "https://api.example.com/v2||https://api.example.com/v2/oauth/authorize"
    "https://api.example.com|https://accounts.google.com/o/oauth2/v2/auth|https://accounts.google.com/o/oauth2/v2/auth")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 server)
  list(GET fields 1 own)
  list(GET fields 2 expected)
  vantrose_sign_in_page(page "${server}" "${own}")
  if(NOT page STREQUAL expected)
    message(SEND_ERROR "server '${server}', page '${own}': got '${page}', expected '${expected}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} sign-in page case(s) failed")
endif()

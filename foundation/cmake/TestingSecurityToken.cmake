# The security token that testing.json must carry. It is a secret: it never enters the source
# tree. Give it at configure time with -DZV_TESTING_SECURITY_TOKEN=<128 letters and digits>;
# without one, a random token is made once per build folder. Either way the token in force is
# kept in <build>/testing_security_token (owner-only), where the tests read it.

set(ZV_TESTING_SECURITY_TOKEN "" CACHE STRING "Security token of testing.json (128 ASCII letters and digits)")
set(ZV_TESTING_TOKEN_FILE ${CMAKE_BINARY_DIR}/testing_security_token)

function(zv_random_token out length)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
  set(token "")
  string(LENGTH "${token}" have)
  while(have LESS length)
    file(READ /dev/urandom bytes LIMIT 256 HEX)
    string(LENGTH "${bytes}" hexLength)
    math(EXPR last "${hexLength} - 2")
    foreach(i RANGE 0 ${last} 2)
      string(SUBSTRING "${bytes}" ${i} 2 byte)
      math(EXPR value "0x${byte}")
      # 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if(value LESS 248 AND have LESS length)
        math(EXPR index "${value} % 62")
        string(SUBSTRING "${alphabet}" ${index} 1 character)
        string(APPEND token "${character}")
        math(EXPR have "${have} + 1")
      endif()
    endforeach()
  endwhile()
  set(${out} "${token}" PARENT_SCOPE)
endfunction()

if(NOT ZV_TESTING_SECURITY_TOKEN STREQUAL "")
  set(token "${ZV_TESTING_SECURITY_TOKEN}")
elseif(EXISTS ${ZV_TESTING_TOKEN_FILE})
  file(READ ${ZV_TESTING_TOKEN_FILE} token)
  string(STRIP "${token}" token)
else()
  zv_random_token(token 128)
endif()
if(NOT token MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "The testing security token must be made of ASCII letters and digits")
endif()
string(LENGTH "${token}" tokenLength)
if(NOT tokenLength EQUAL 128)
  message(FATAL_ERROR "The testing security token must be 128 characters long")
endif()

file(CONFIGURE OUTPUT ${ZV_TESTING_TOKEN_FILE} CONTENT "${token}\n" @ONLY)
file(CHMOD ${ZV_TESTING_TOKEN_FILE} PERMISSIONS OWNER_READ OWNER_WRITE)
set(ZV_TESTING_TOKEN_HEADER_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZV_TESTING_TOKEN_HEADER_DIR}/TestingSecurityToken.h CONTENT
"#pragma once
// Generated at configure time from the build setting ZV_TESTING_SECURITY_TOKEN. Do not commit.
#include <string_view>
namespace zv {
inline constexpr std::string_view TESTING_SECURITY_TOKEN = \"${token}\";
}
" @ONLY)
file(CHMOD ${ZV_TESTING_TOKEN_HEADER_DIR}/TestingSecurityToken.h PERMISSIONS OWNER_READ OWNER_WRITE)
unset(token)

# Build settings, written into one generated header. The defaults trust nothing.
string(REPEAT "0" 64 PLM_ZERO_64)
set(PLM_BUNDLE_ID "org.pelmora.Pelmora" CACHE STRING "bundle identifier")
set(PLM_WEB_HOST "pelmora.invalid" CACHE STRING "web host")
set(PLM_API_HOST "api.pelmora.invalid" CACHE STRING "update API host")
set(PLM_TESTER_HOST "tester.pelmora.invalid" CACHE STRING "tester host")
# The default key blob holds the point (0, 0), which lies on no curve: no manifest verifies.
set(PLM_RELEASE_PUBLIC_KEY_HEX "4543533120000000${PLM_ZERO_64}${PLM_ZERO_64}" CACHE STRING
  "release public key: the 72-byte blob (\"ECS1\", length 32 little-endian, X, Y) as 144 lower-case hex digits")
set(PLM_SIGNING_CERT_SHA1 "0000000000000000000000000000000000000000" CACHE STRING "pinned signing-certificate hash, 40 lower-case hex digits")
set(PLM_DOCS_URL "https://pelmora.invalid/docs" CACHE STRING "documentation link")
set(PLM_COMMUNITY_URL "https://pelmora.invalid/community" CACHE STRING "community link")

foreach(host PLM_WEB_HOST PLM_API_HOST PLM_TESTER_HOST)
  if(NOT "${${host}}" MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR "${host} must be a lower-case host name, got '${${host}}'")
  endif()
endforeach()
if(NOT "${PLM_BUNDLE_ID}" MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "PLM_BUNDLE_ID must be a reverse-DNS identifier")
endif()
# An empty value (older caches) means the default.
if("${PLM_RELEASE_PUBLIC_KEY_HEX}" STREQUAL "")
  set(PLM_RELEASE_PUBLIC_KEY_HEX "4543533120000000${PLM_ZERO_64}${PLM_ZERO_64}" CACHE STRING "" FORCE)
endif()
string(REPEAT "[0-9a-f]" 128 PLM_HEX_128)
if(NOT "${PLM_RELEASE_PUBLIC_KEY_HEX}" MATCHES "^4543533120000000${PLM_HEX_128}$")
  message(FATAL_ERROR "PLM_RELEASE_PUBLIC_KEY_HEX must be the 72-byte P-256 key blob as 144 lower-case hex digits "
    "(45435331 20000000, then X and Y; tools/release.sh settings prints it), got '${PLM_RELEASE_PUBLIC_KEY_HEX}'")
endif()
string(REPEAT "[0-9a-f]" 40 PLM_HEX_40)
if(NOT "${PLM_SIGNING_CERT_SHA1}" MATCHES "^${PLM_HEX_40}$")
  message(FATAL_ERROR "PLM_SIGNING_CERT_SHA1 must be 40 lower-case hex digits (the SHA-1 of the signing "
    "certificate; tools/release.sh settings prints it), got '${PLM_SIGNING_CERT_SHA1}'")
endif()
foreach(url PLM_DOCS_URL PLM_COMMUNITY_URL)
  if(NOT "${${url}}" MATCHES "^https://[^ \"\\\\]+$")
    message(FATAL_ERROR "${url} must be an https address")
  endif()
endforeach()

set(PLM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildConfig.h.in ${PLM_GENERATED_DIR}/BuildConfig.h @ONLY)

# The backend's web origin is compiled into the application, which sends
# sign-in codes and tokens to it. Plain http is accepted only to this machine
# (development and tests); anything else would carry them over the network
# unencrypted. Also runs on its own: cmake -DVELQUOR_SERVICE_ORIGIN=... -P this file.
function(velquor_check_service_origin origin)
    # scheme://host[:port] with nothing after it: the API base is origin + /api.
    if(NOT origin MATCHES "^(https?)://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
        message(FATAL_ERROR "VELQUOR_SERVICE_ORIGIN \"${origin}\" is not an origin: "
                            "expected http(s)://host[:port] without a path")
    endif()
    set(scheme "${CMAKE_MATCH_1}")
    string(TOLOWER "${CMAKE_MATCH_2}" host)
    if(scheme STREQUAL "http" AND NOT (host STREQUAL "localhost"
            OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR host STREQUAL "[::1]"))
        message(FATAL_ERROR "VELQUOR_SERVICE_ORIGIN \"${origin}\" is plain http to another "
                            "machine: sign-in tokens would cross the network unencrypted. "
                            "Use https, or http only to localhost, 127.0.0.1 or [::1].")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    velquor_check_service_origin("${VELQUOR_SERVICE_ORIGIN}")
endif()

# Compares the library's exported symbols with the public API list: a symbol that leaks out of
# the library, or a public one that went missing, fails the test.
#   cmake -DLIBRARY=... -DEXPECTED=... -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only -C "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
    # "<address> <type> <name>"; the address and type say nothing about the API.
    # Symbols the sanitizers add to an instrumented build are theirs, and the sanitizers' type checks
    # pull in weak copies of other libraries' type information: neither is the library's API.
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        set(name "${CMAKE_MATCH_1}")
        set(foreignTypeinfo FALSE)
        if(name MATCHES "^typeinfo (name )?for (.+)$")
            set(type "${CMAKE_MATCH_2}")
            if(NOT type MATCHES "^JacketeerCore::")
                set(foreignTypeinfo TRUE)
            endif()
        endif()
        if(NOT name MATCHES "^_+(odr_)?asan" AND NOT foreignTypeinfo)
            list(APPEND exported "${name}")
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

file(STRINGS "${EXPECTED}" expected)
list(FILTER expected EXCLUDE REGEX "^#|^$")
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
    list(JOIN extra "\n  " extraText)
    list(JOIN missing "\n  " missingText)
    message(FATAL_ERROR "Exported but not public:\n  ${extraText}\nPublic but not exported:\n  ${missingText}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported symbols, all public")

# Settings every target of the project shares: link jkt_common to get them.
add_library(jkt_common INTERFACE)
target_compile_features(jkt_common INTERFACE cxx_std_20)
target_compile_options(jkt_common INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(jkt_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_TO_ASCII)

if(JKT_WERROR)
    target_compile_options(jkt_common INTERFACE -Werror)
endif()

if(JKT_SANITIZE)
    target_compile_options(jkt_common INTERFACE
        -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(jkt_common INTERFACE
        -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
endif()

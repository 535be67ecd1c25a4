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

# Debian's hardening (stack protector, fortified functions, format checks, relocations read-only
# and bound at start) as dpkg-buildflags gives it, for every build but the sanitized one, so the
# package and the everyday build are the same binaries. The build type keeps its own -O and -g;
# the file prefix map is left out too, so debuggers find the sources of a build tree.
find_program(JKT_DPKG_BUILDFLAGS dpkg-buildflags)
if(JKT_DPKG_BUILDFLAGS AND NOT JKT_SANITIZE)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${JKT_DPKG_BUILDFLAGS} --get ${kind}
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*)$")
        set(JKT_HARDENING_${kind} ${flags})
    endforeach()
    # Fortified functions need an optimised build: without one glibc warns, which -Werror fails.
    target_compile_options(jkt_common INTERFACE ${JKT_HARDENING_CXXFLAGS}
                           "$<$<NOT:$<CONFIG:Debug>>:${JKT_HARDENING_CPPFLAGS}>")
    target_link_options(jkt_common INTERFACE ${JKT_HARDENING_LDFLAGS})
endif()

# The tests' fixtures that programs other than the tests read too: a child
# process runner, synthesised speech, résumé documents and the labelled
# question corpus. The benchmarks and the question model's trainer link these
# instead of compiling test sources, also in a tree without the test suites;
# they are built only when something links them.
set(fixture_dir ${PROJECT_SOURCE_DIR}/tests)

add_library(test_child_process STATIC EXCLUDE_FROM_ALL
    ${fixture_dir}/support/child_process.cpp ${fixture_dir}/support/child_process.h)
target_include_directories(test_child_process PUBLIC ${fixture_dir})
target_link_libraries(test_child_process PUBLIC Qt6::Core velquor_build_flags)

pkg_check_modules(FIXTURE_ZIP REQUIRED IMPORTED_TARGET libzip)
add_library(server_test_fixtures STATIC EXCLUDE_FROM_ALL
    ${fixture_dir}/server/speech_audio.cpp ${fixture_dir}/server/speech_audio.h
    ${fixture_dir}/server/resume_fixture.cpp ${fixture_dir}/server/resume_fixture.h
    ${fixture_dir}/server/question_corpus.cpp ${fixture_dir}/server/question_corpus.h)
target_include_directories(server_test_fixtures PUBLIC ${fixture_dir}/server)
target_compile_definitions(server_test_fixtures PRIVATE
    VELQUOR_RESUME_FIXTURES="${fixture_dir}/server/resumes"
    VELQUOR_QUESTION_CORPUS_DIR="${fixture_dir}/server/testdata")
# The corpus speaks of the judge's own turn types.
target_link_libraries(server_test_fixtures PUBLIC test_child_process server_core Qt6::Core
    PRIVATE PkgConfig::FIXTURE_ZIP)

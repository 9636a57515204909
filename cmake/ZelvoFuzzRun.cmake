# Runs a libFuzzer target from its corpora in the tree, a hundred runs in
# all, as CTest's test of it (zelvo_fuzz_target): libFuzzer writes what it
# finds into the first folder it is given, here <found>, emptied first, so
# the corpora in the tree are read and never written.
#
#   cmake -D program=... -D found=... -D runs=N -D corpora="a|b" -P ZelvoFuzzRun.cmake
string(REPLACE "|" ";" corpora "${corpora}")
file(REMOVE_RECURSE "${found}")
file(MAKE_DIRECTORY "${found}")
execute_process(
    COMMAND "${program}" -runs=${runs} -seed=1 -timeout=30 -rss_limit_mb=2048
        "${found}" ${corpora}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${program} failed: ${failed}")
endif()

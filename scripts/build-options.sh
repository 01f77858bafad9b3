# The options of build/, the one build folder that run.sh and test.sh share,
# so that neither rebuilds the other's work. Sourced by both.
KESTRIN_MAIN_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=ON -DKESTRIN_WERROR=ON)

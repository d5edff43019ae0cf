file(REMOVE_RECURSE
  "libtest_fixtures.a"
)

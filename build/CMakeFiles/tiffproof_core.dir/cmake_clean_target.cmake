file(REMOVE_RECURSE
  "libtiffproof_core.a"
)

# pelzwick_add_test(... LABELS gui)

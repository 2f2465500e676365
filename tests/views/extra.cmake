# The details panel once more at twice the scale, where names were cut first.
if(TARGET tst_detailspanel)
    add_test(NAME views/tst_detailspanel_scale2 COMMAND tst_detailspanel)
    set_tests_properties(views/tst_detailspanel_scale2 PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2" TIMEOUT 600)
endif()

# The File Status table at twice the scale, where its names were cut to a few letters.
if(TARGET tst_statustableview)
    add_test(NAME views/tst_statustableview_scale2 COMMAND tst_statustableview)
    set_tests_properties(views/tst_statustableview_scale2 PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2" TIMEOUT 600)
endif()

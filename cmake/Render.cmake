# The example board, run through quorlan and rendered with gerbv, checked at
# known board coordinates, and the foreign drill files compared with their
# conversions, and the foreign boards' outlines and masks. Reported as skipped
# where gerbv is not installed.
if(QUORLAN_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME render_example
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/render_test.py
                     $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/render-example)
  else()
    add_test(NAME render_example
             COMMAND sh -c "echo 'SKIPPED: python3 is not installed, so the example board is not rendered and checked'; exit 77")
  endif()
  set_tests_properties(render_example PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

  # Every foreign drill file and its holes.gbr drawn alike by gerbv.
  if(Python3_Interpreter_FOUND)
    add_test(NAME render_foreign_drills
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/render_compare.py
                     $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/render-drills
                     --foreign ${PROJECT_SOURCE_DIR}/../shared/foreign)
  else()
    add_test(NAME render_foreign_drills
             COMMAND sh -c "echo 'SKIPPED: python3 is not installed, so the drill files are not rendered and compared'; exit 77")
  endif()
  set_tests_properties(render_foreign_drills PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

  # Every foreign board's outline and masks: the board body, cut-outs open,
  # and the mask openings cleared from it, drawn alike by gerbv.
  if(Python3_Interpreter_FOUND)
    add_test(NAME render_foreign_layers
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/render_layers.py
                     $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/render-layers
                     ${PROJECT_SOURCE_DIR}/../shared/foreign)
  else()
    add_test(NAME render_foreign_layers
             COMMAND sh -c "echo 'SKIPPED: python3 is not installed, so the outlines and masks are not rendered and compared'; exit 77")
  endif()
  set_tests_properties(render_foreign_layers PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

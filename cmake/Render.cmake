# The example board, run through quorlan and drawn with tools/quorlan-preview
# (gerbv), both sides checked at known board coordinates; the preview's
# recognition of layer names; every board's folder of exports drawn by the
# preview alone, and its refusal of half-written and stale outputs; the foreign drill files, the foreign boards'
# outlines and masks, and drilled copies of their layers, each drawn alike
# before and after conversion, also when written in other forms that mean the
# same; drilled copies of step-and-repeat layers. Reported as skipped, with
# the reason in the test's output, where gerbv, python3 or ../shared/foreign
# is missing.
if(QUORLAN_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME render_example
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/render_test.py
                     $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/render-example)
    add_test(NAME preview_layer_names
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview_names_test.py)
    add_test(NAME preview_exports
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/preview_exports_test.py
                     $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/preview-exports)
    set_tests_properties(preview_exports PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  else()
    add_test(NAME render_example
             COMMAND sh -c "echo 'SKIPPED: python3 is not installed, so the example board is not rendered and checked'; exit 77")
    message(STATUS "python3 not found: the render test will be reported as skipped")
  endif()
  set_tests_properties(render_example PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  find_program(QUORLAN_GERBV gerbv)
  if(NOT QUORLAN_GERBV)
    message(STATUS "gerbv not found: the render test will be reported as skipped "
                   "(apt-get install gerbv)")
  endif()

  # A picture comparison of other layout programs' files: SCRIPT with the
  # quorlan binary, a work folder and its own ARGS; skipped with the reason
  # where python3 is missing.
  function(quorlan_foreign_render_test name script what)
    if(Python3_Interpreter_FOUND)
      add_test(NAME ${name}
               COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${script}
                       $<TARGET_FILE:quorlan> ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARGN})
    else()
      add_test(NAME ${name}
               COMMAND sh -c "echo 'SKIPPED: python3 is not installed, so ${what} are not rendered and compared'; exit 77")
    endif()
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endfunction()

  set(quorlan_foreign ${PROJECT_SOURCE_DIR}/../shared/foreign)
  # Every foreign drill file and its holes.gbr drawn alike by gerbv.
  quorlan_foreign_render_test(render_foreign_drills render_compare.py "the drill files"
                              --foreign ${quorlan_foreign})
  # Drilled copies of every foreign board's copper layers drawn as the layer
  # minus the holes, and moved by O1,0.5 exactly.
  quorlan_foreign_render_test(render_foreign_drilled render_compare.py "the drilled copies"
                              --drilled ${quorlan_foreign})
  # Every foreign board's outline and masks: the board body, cut-outs open,
  # and the mask openings cleared from it, drawn alike by gerbv.
  quorlan_foreign_render_test(render_foreign_layers render_layers.py "the outlines and masks"
                              ${quorlan_foreign})
  # The same boards' outlines, masks and drilled copper layers written with
  # no line ends, with two blocks per line and with CR LF line ends, drawn as
  # the checks above want them; the real boards also as written.
  quorlan_foreign_render_test(render_foreign_variants render_variants.py
                              "the rewritten boards" --gerber ${quorlan_foreign}
                              ${PROJECT_SOURCE_DIR}/../shared/realdata)
  set_tests_properties(render_foreign_variants PROPERTIES TIMEOUT 600)
  # Every foreign drill file written with CR LF line ends, and with a blank
  # line and a comment after every line: its holes drawn as the file's.
  quorlan_foreign_render_test(render_foreign_drill_variants render_variants.py
                              "the rewritten drill files" --drills ${quorlan_foreign})
  # Drilled copies of step-and-repeat layers (written by the test, and the
  # foreign format cases): each hole once, and the moved copy moved exactly.
  quorlan_foreign_render_test(render_step_repeat render_step_repeat.py
                              "the step-and-repeat copies" ${quorlan_foreign})
endif()

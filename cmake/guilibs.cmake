# The window layers above the core, kept apart as cmake/corelibs.cmake keeps
# the core's: each library sees only its own folder and the layers below it,
# so an include that reaches upwards does not compile.
#
#   <prefix>widgets     gui/widgets/     prompts, sheets, images, the long-work
#                                        runner and its dialog base, file lists
#   <prefix>dialogs     gui/dialogs/     installer, assistant, details, options
#                                        panel, about box, with their forms
#   <prefix>mainwindow  gui/mainwindow/  the main window and its form
#   <prefix>platform    gui/platform/    what the desktop hands over: package
#                                        files on the command line, from a
#                                        second start, macOS file-open events
#
# <prefix>gui gathers the four for the program, the tests and the screenshot;
# app/main.cpp is the only file above it.
function(qv_add_gui_libraries prefix top)
  set(below ${prefix}core Qt6::Widgets Qt6::Gui)
  foreach(layer widgets dialogs mainwindow platform)
    file(GLOB sources CONFIGURE_DEPENDS ${top}/gui/${layer}/*.cpp ${top}/gui/${layer}/*.ui)
    add_library(${prefix}${layer} STATIC ${sources})
    target_include_directories(${prefix}${layer} PUBLIC ${top}/gui/${layer})
    target_link_libraries(${prefix}${layer} PUBLIC ${below})
    set(below ${prefix}${layer})
  endforeach()
  # The compiled-in images are registered by gui/widgets/images.cpp.
  target_sources(${prefix}widgets PRIVATE ${top}/images/images.qrc)
  target_link_libraries(${prefix}platform PUBLIC Qt6::Network)

  add_library(${prefix}gui INTERFACE)
  target_link_libraries(${prefix}gui INTERFACE ${prefix}platform)
endfunction()

# gltf2ksn's animation module as a library of its own: glTF node transforms
# and animations into KSN tracks.
find_package(TinyGLTF REQUIRED)
add_library(gltf2ksn_anim STATIC ${CMAKE_CURRENT_LIST_DIR}/gltf_anim.cpp)
target_include_directories(gltf2ksn_anim PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gltf2ksn_anim PUBLIC kestrin TinyGLTF::TinyGLTF)

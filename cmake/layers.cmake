# quorlet_add_layer(NAME SOURCES ... [USES ...] [USES_PRIVATELY ...])
#
# Makes the current folder the static library quorlet_NAME. Its headers are reached as "NAME/...",
# through a directory that holds only a link to this folder: a layer can include just the layers
# that it links, so the link graph enforces the layering.
function(quorlet_add_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;USES;USES_PRIVATELY")
    set(root ${PROJECT_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)

    add_library(quorlet_${name} STATIC ${layer_SOURCES})
    target_include_directories(quorlet_${name} PUBLIC ${root})
    target_link_libraries(quorlet_${name} PUBLIC ${layer_USES} PRIVATE ${layer_USES_PRIVATELY})
endfunction()

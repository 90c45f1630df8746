/*
 * Decodes an image block with SFML and uploads its pixels once as an OpenGL texture, keeping only
 * the texture's name and size.
 */
#include "draw/atlas_texture.h"

#include <SFML/Graphics/Image.hpp>
#include <SFML/OpenGL.hpp>

#include <cstdio>

AtlasTexture::AtlasTexture(const void* data, std::size_t size) {
    load(data, size);
}

void AtlasTexture::load(const void* data, std::size_t size) {
    if (loaded) return;
    loaded = true;
    std::printf("Loading from memory.");
    sf::Image image;  // released on return: no copy of the pixels outlives the upload
    if (size == 0 || !image.loadFromMemory(data, size)) {
        std::printf("Error loading memory: %p", data);
        return;
    }
    // Texture coordinates in SpriteQuad count on this flip.
    image.flipVertically();
    width = image.getSize().x;
    height = image.getSize().y;
    GLuint name = 0;
    glGenTextures(1, &name);
    textureId = name;
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                 0, GL_RGBA, GL_UNSIGNED_BYTE, image.getPixelsPtr());
    // OpenGL's default minifying filter needs mipmaps; only level 0 is uploaded, so the texture
    // would be incomplete without this.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// The atlas upload in a real OpenGL context on a private virtual display: the texture holds
// the embedded PNG flipped, sampled nearest; failures keep the texture empty and are logged.
#include "draw/atlas_texture.h"
#include "platform/resources.h"
#include "tests/support/launcher_window.h"
#include "tests/support/test_support.h"

#include <SFML/Graphics/Image.hpp>
#include <SFML/OpenGL.hpp>
#include <SFML/Window/Context.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace testsupport;

namespace {

// Members are built in the order declared and destroyed in reverse, so the order matters: display
// must exist before displayVar asks for its name, and cache before cacheVar. gtest builds a new
// fixture, and so a new display, for each test.
class AtlasTextureTest : public ::testing::Test {
protected:
    VirtualDisplay display;
    ScopedEnv displayVar{"DISPLAY", display.name().c_str()};
    ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    TempDir cache;
    ScopedEnv cacheVar{"XDG_CACHE_HOME", cache.path().c_str()};

    // A fatal failure here keeps gtest from running the test body, so no context is opened without
    // a display.
    void SetUp() override { ASSERT_TRUE(display.started()); }
};

// Needs a current OpenGL context. Pack alignment 1 means rows without padding, as the buffer's 4 *
// width * height bytes assume. The texture stays bound afterwards.
std::vector<unsigned char> textureTexels(unsigned id, unsigned width, unsigned height) {
    std::vector<unsigned char> texels(4u * width * height);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

}  // namespace

TEST_F(AtlasTextureTest, UploadsTheEmbeddedAtlasUpsideDownWithNearestFiltering) {
    // Must come before the texture, whose upload needs a current context.
    sf::Context context;
    platform::ResourceBlock block = platform::embeddedResource(platform::atlasResource);
    StdoutCapture out;
    AtlasTexture texture(block.data, block.size);
    EXPECT_EQ(out.text(), "Loading from memory.");
    ASSERT_NE(texture.textureId, 0u);
    ASSERT_EQ(texture.width, 256u);
    ASSERT_EQ(texture.height, 256u);
    EXPECT_TRUE(texture.loaded);

    sf::Image source;
    ASSERT_TRUE(source.loadFromFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/atlas.png"));
    std::vector<unsigned char> texels = textureTexels(texture.textureId, 256, 256);
    int mismatches = 0;
    for (unsigned row = 0; row < 256; ++row) {
        for (unsigned column = 0; column < 256; ++column) {
            sf::Color expected = source.getPixel(column, 255 - row);  // texture row 0 = image bottom
            const unsigned char* t = &texels[4 * (row * 256 + column)];
            // Adds 1 for a texel that differs in any channel, so a wrong upload gives one failure
            // with a count instead of up to 65536.
            mismatches += t[0] != expected.r || t[1] != expected.g || t[2] != expected.b || t[3] != expected.a;
        }
    }
    EXPECT_EQ(mismatches, 0);

    GLint minFilter = 0, magFilter = 0;
    // These calls ask about the bound texture, which is the one textureTexels left bound.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);

    // A second load on a loaded texture logs nothing and leaves its size alone.
    StdoutCapture again;
    texture.load(block.data, block.size);
    EXPECT_EQ(again.text(), "");
    EXPECT_EQ(texture.width, 256u);
}

TEST_F(AtlasTextureTest, BlockThatIsNoImageLeavesTheTextureEmptyAndLogsItsAddress) {
    sf::Context context;
    static const char notAnImage[] = "this is not a PNG file";
    struct Case {
        const void* data;
        // Bytes that are no image (with their closing zero), the same address with no bytes, and a
        // null pointer.
        std::size_t size;
    } cases[] = {{notAnImage, sizeof notAnImage}, {notAnImage, 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        char address[64];
        // How %p prints a pointer, null included, is up to the C library, so the expected text is
        // made at run time.
        std::snprintf(address, sizeof address, "%p", c.data);
        StdoutCapture out;
        AtlasTexture texture(c.data, c.size);
        EXPECT_EQ(out.text(), std::string("Loading from memory.Error loading memory: ") + address);
        EXPECT_EQ(texture.textureId, 0u);
        EXPECT_EQ(texture.width, 0u);
        EXPECT_EQ(texture.height, 0u);
        // So loaded says that a load was tried, not that it succeeded.
        EXPECT_TRUE(texture.loaded);

        // A failed load is not retried, even with good bytes.
        platform::ResourceBlock good = platform::embeddedResource(platform::atlasResource);
        StdoutCapture retry;
        texture.load(good.data, good.size);
        EXPECT_EQ(retry.text(), "");
        EXPECT_EQ(texture.textureId, 0u);
    }
}

// The built-in housing models: which housing a camera pair gets, the meshes
// and materials of each, the scale of the large one, the body colour, and
// one real draw under a GL context.

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/gl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Writer3DS.h"
#include "views/HousingModel.h"

namespace {

using Rgb = std::array<float, 3>;
// These are compared with EXPECT_EQ, float by float and with no tolerance, so the loaded materials
// must give exactly these values.
const Rgb kGreyDiffuse{{0.7f, 0.7f, 0.7f}};
const Rgb kDarkDiffuse{{0.1f, 0.1f, 0.1f}};
const Rgb kLightDiffuse{{0.8f, 0.8f, 0.8f}};

// Names in scene order, the same index that GetMeshMaterial takes. The scene is dereferenced
// without a check, so call this only on a housing that has loaded.
std::vector<std::string> MeshNames(HousingModel& housing) {
    std::vector<std::string> names;
    for (const Mesh3DS& mesh : housing.Model().Scene()->meshes) names.push_back(mesh.name);
    return names;
}

TEST(HousingModelTest, HousingFollowsTheCameraBaseline) {
    struct Case {
        std::array<float, 3> p, q;
        int type;
    };
    // Distances in order: 0.31, 0.31, 0.29, 0.16, 0.14 and 0. The second pair differs only in z
    // (0.61 - 0.3) and the fourth runs along -y, so a choice made from x alone or from a signed
    // difference would fail. The limits are pinned only to between 0.29 and 0.31 and between 0.14
    // and 0.16.
    const std::vector<Case> cases{
        {{0, 0, 0}, {0.31f, 0, 0}, HousingModel::kLarge},
        {{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.61f}, HousingModel::kLarge},
        {{0, 0, 0}, {0.29f, 0, 0}, HousingModel::kMiddle},
        {{0, 0, 0}, {0, -0.16f, 0}, HousingModel::kMiddle},
        {{0, 0, 0}, {0.14f, 0, 0}, HousingModel::kSmall},
        {{1, 1, 1}, {1, 1, 1}, HousingModel::kSmall},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HousingModel::TypeForCameras(c.p, c.q), c.type)
            << c.q[0] - c.p[0] << " " << c.q[1] - c.p[1] << " " << c.q[2] - c.p[2];
    }
}

TEST(HousingModelTest, EachHousingHasItsMeshesAndMaterials) {
    struct Case {
        int type;
        std::vector<std::string> meshes;
        std::vector<Rgb> diffuse;
    };
    // The n-th colour belongs to the n-th mesh name, so reordering one list means reordering the
    // other.
    const std::vector<Case> cases{
        {HousingModel::kLarge,
         {"front", "ring2", "ring1", "filter1", "back", "filter2"},
         {kGreyDiffuse, kGreyDiffuse, kGreyDiffuse, kDarkDiffuse, kLightDiffuse, kDarkDiffuse}},
        {HousingModel::kMiddle,
         {"ring1", "filter1", "filter2", "front", "back", "ring2"},
         {kGreyDiffuse, kDarkDiffuse, kDarkDiffuse, kGreyDiffuse, kLightDiffuse, kGreyDiffuse}},
        {HousingModel::kSmall, {"body", "front"}, {kDarkDiffuse, kGreyDiffuse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        HousingModel housing(c.type);
        // Stops the test before MeshNames reaches into a scene that was never loaded.
        ASSERT_TRUE(housing.Loaded());
        EXPECT_EQ(housing.GetType(), c.type);
        EXPECT_EQ(MeshNames(housing), c.meshes);
        for (std::size_t m = 0; m < c.diffuse.size(); ++m) {
            const Model3DS::MeshMaterial material =
                housing.Model().GetMeshMaterial(static_cast<int>(m));
            EXPECT_EQ(material.diffuse, c.diffuse[m]) << "mesh " << m;
            // A specular exponent GL accepts (at most 128).
            EXPECT_LE(material.shininess, 1.f);
        }
    }
    // Numbers that name no housing must leave the object unloaded but usable, with a neutral scale
    // of 1.
    for (int unknown : {-1, 3}) {
        HousingModel housing(unknown);
        EXPECT_FALSE(housing.Loaded());
        EXPECT_EQ(housing.Scale(), 1.f);
        // No expectation follows: the call only has to return when there is no model to colour.
        housing.SetColour({1, 0, 0, 1});
    }
}

TEST(HousingModelTest, LargeHousingIsScaledToItsSizeBeforeTheFirstDraw) {
    HousingModel large(HousingModel::kLarge);
    ASSERT_GT(large.Model().MaxExtent(), 1.f);  // its file is in millimetres
    // The scale is 0.51 divided by the raw extent, so an extent of 510 would give 0.001. Nothing
    // has been drawn yet, so the value must not depend on Draw.
    EXPECT_FLOAT_EQ(large.Model().MaxExtent() * large.Scale(), 0.51f);

    for (int type : {HousingModel::kMiddle, HousingModel::kSmall}) {
        HousingModel housing(type);
        EXPECT_EQ(housing.Scale(), 1.f);
        EXPECT_GT(housing.Model().MaxExtent(), 0.1f);
        EXPECT_LT(housing.Model().MaxExtent(), 0.51f);
    }
}

TEST(HousingModelTest, SetColourChangesOnlyTheBack) {
    for (int type : {HousingModel::kLarge, HousingModel::kMiddle, HousingModel::kSmall}) {
        SCOPED_TRACE(type);
        HousingModel housing(type);
        const std::size_t meshes = housing.Model().Scene()->meshes.size();
        // Copies taken before the colour changes, to compare each mesh against afterwards.
        std::vector<Model3DS::MeshMaterial> before;
        for (std::size_t m = 0; m < meshes; ++m) {
            before.push_back(housing.Model().GetMeshMaterial(static_cast<int>(m)));
        }
        // The alpha of 0.5 is deliberately not 1: the transparency check below shows that it does
        // not reach the material.
        housing.SetColour({1.f, 0.f, 0.f, 0.5f});
        for (std::size_t m = 0; m < meshes; ++m) {
            const Model3DS::MeshMaterial after =
                housing.Model().GetMeshMaterial(static_cast<int>(m));
            // A housing with too few meshes to have this index gets no recoloured mesh, and then
            // every diffuse colour must stay as it was.
            const bool recoloured = m == HousingModel::kColourMesh;
            EXPECT_EQ(after.diffuse, (recoloured ? Rgb{{1.f, 0.f, 0.f}} : before[m].diffuse)) << m;
            EXPECT_EQ(after.ambient, before[m].ambient);
            EXPECT_EQ(after.transparency, before[m].transparency);
        }
    }
}

// A GL window that draws the large housing once, lit, and keeps what it saw.
class HousingWindow : public Fl_Gl_Window {
public:
    HousingWindow() : Fl_Gl_Window(64, 64, 200, 200, "housing") {
        mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
    }

    void draw() override {
        glViewport(0, 0, pixel_w(), pixel_h());
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.3, 0.3, -0.3, 0.3, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_DEPTH_TEST);
        // Brings normals back to unit length after the modelview transform, so a scale in the
        // matrix does not distort the lighting.
        glEnable(GL_NORMALIZE);
        // Look at the front (+y) of the housing.
        glRotatef(90.f, 1.f, 0.f, 0.f);
        // Kept in a member, so a repeated draw reuses the loaded model.
        if (!housing) housing = std::make_unique<HousingModel>(HousingModel::kLarge);
        housing->SetColour({1.f, 0.f, 0.f, 1.f});
        housing->Draw();
        // Read before the second model is drawn, so that model's calls cannot affect the result.
        error = glGetError();
        DrawSharedMaterialModel();
        glFinish();
        std::vector<unsigned char> rgb(static_cast<std::size_t>(3 * pixel_w() * pixel_h()));
        // The pixels are read inside draw() because FLTK swaps the buffers after it returns, and
        // the back buffer's content is then undefined.
        glReadBuffer(GL_BACK);
        // Rows are packed without padding to match the 3 * width * height buffer. With the default
        // alignment of 4, a width of 201 would take 604 bytes a row instead of 603 and overrun it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, pixel_w(), pixel_h(), GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        // FLTK may call draw() again, so the count starts afresh each time.
        lit = 0;
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            if (rgb[i] + rgb[i + 1] + rgb[i + 2] > 0) ++lit;
        }
        // Set last, when all results are in, because the test's event loop waits for it.
        drawn = true;
    }

    // Two meshes of one blue material: the material is sent once, for the
    // first mesh; the second mesh's reset of the front-face defaults stays
    // in force, the back faces keep the blue.
    void DrawSharedMaterialModel() {
        housinggen::WriterMaterial blue;
        blue.name = "blue";
        blue.diffuse = {0.f, 0.f, 1.f};
        housinggen::WriterMesh mesh;
        mesh.material = "blue";
        mesh.vertices = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
        mesh.faces = {{0, 1, 2}};
        const housinggen::ByteVector bytes = housinggen::Write3DS({blue}, {mesh, mesh});
        Model3DS model;
        // On a failed load both colour arrays keep their zeros, which match neither expected
        // colour, so the test still fails.
        if (!model.LoadFromMemory(bytes.data(), bytes.size())) return;
        model.Draw();
        // Read straight after Draw, so these are the values the second mesh left behind.
        glGetMaterialfv(GL_FRONT, GL_DIFFUSE, frontDiffuse.data());
        glGetMaterialfv(GL_BACK, GL_DIFFUSE, backDiffuse.data());
    }

    std::unique_ptr<HousingModel> housing;
    std::array<GLfloat, 4> frontDiffuse{};
    std::array<GLfloat, 4> backDiffuse{};
    bool drawn = false;
    GLenum error = GL_NO_ERROR;
    // Pixels with any channel above the black background. The housing's 0.51 m in a 0.6 m view
    // span about 170 of 200 pixels, so the test's limit of 4000 asks for a band about 24 pixels
    // high.
    int lit = 0;
};

TEST(HousingModelTest, DrawsUnderGl) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    HousingWindow window;
    window.show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // draw() runs from within Fl::wait, so the loop must keep pumping events until the first draw
    // or the deadline.
    while (!window.drawn && std::chrono::steady_clock::now() < deadline) {
        Fl::wait(0.05);
    }
    ASSERT_TRUE(window.drawn);
    EXPECT_EQ(window.error, static_cast<GLenum>(GL_NO_ERROR));
    // 0.51 m wide in a 0.6 m view: a wide band of the picture shows the housing.
    EXPECT_GT(window.lit, 200 * 200 / 10);
    // OpenGL's default diffuse colour, showing that the front faces did not keep the blue.
    EXPECT_EQ(window.frontDiffuse, (std::array<GLfloat, 4>{{0.8f, 0.8f, 0.8f, 1.f}}));
    EXPECT_EQ(window.backDiffuse, (std::array<GLfloat, 4>{{0.f, 0.f, 1.f, 1.f}}));
    window.hide();
    window.housing.reset();
    Fl::check();
}

}  // namespace

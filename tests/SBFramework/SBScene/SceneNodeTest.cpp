// Scene nodes and the model's proxy list: search order, ownership, world
// transforms, what AddNode gathers, and the material setting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "SBFramework/SBCamera.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneFilesTest.h"
#include "platform/MessageBox.h"

namespace {

using SB::SceneNode;

// A node with `name`, appended to parent (which owns it).
SceneNode* Child(SceneNode& parent, const std::string& name) {
  // The returned pointer doesn't own the node; it stays valid only while the parent, or whichever
  // node adopts it later, is alive.
  auto* node = new SceneNode(name);
  parent.AddChild(node);
  return node;
}

// Counts assertion boxes while alive.
class NodeAssertionCounter {
 public:
  // The responder captures this, so the counter has to stay where it was built, and the destructor
  // must put the previous responder back before the object is gone.
  NodeAssertionCounter() {
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          // Other message boxes are answered with Cancel too, but don't count.
          if (r.caption.find("VLASSERT") != std::string::npos) ++m_count;
          return SB::Platform::MessageBoxResult::Cancel;
        });
  }
  ~NodeAssertionCounter() { SB::Platform::SetMessageBoxResponder(m_previous); }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
  SB::Platform::MessageBoxResponder m_previous;
};

// Two names occur twice on purpose: "Sphere" on the root and below a, "twin" below a and directly
// below the root. Which node comes back therefore reveals the search order.
TEST(SceneNode, FindIsDepthFirstPreOrderWithTheNodeItselfFirst) {
  SceneNode root("Sphere");
  SceneNode* a = Child(root, "a");
  SceneNode* deep = Child(*a, "Sphere");
  SceneNode* twin = Child(*a, "twin");
  SceneNode* b = Child(root, "twin");
  Child(*b, "Cylinder");
  EXPECT_EQ(root.Find("Sphere"), &root) << "the node itself comes first";
  EXPECT_EQ(a->Find("Sphere"), deep);
  // The walk goes root, a, deep, twin and stops there; a breadth-first search would have returned
  // b, which is one level higher.
  EXPECT_EQ(root.Find("twin"), twin) << "a deeper match in an earlier subtree wins";
  EXPECT_EQ(b->Find("twin"), b);
  EXPECT_EQ(root.Find("Cylinder"), b->GetChild(0));
  EXPECT_EQ(root.Find("absent"), nullptr);
  EXPECT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(root.GetChild(1), b);
  // An index equal to the child count gives null instead of reading past the end.
  EXPECT_EQ(root.GetChild(2), nullptr);
}

TEST(SceneNode, AddChildDetachesFromTheOldParent) {
  SceneNode first("first"), second("second");
  SceneNode* moved = Child(first, "moved");
  Child(first, "stays");
  // The old parent has to let go of the node: if both kept it, both would delete it at the end of
  // the test.
  second.AddChild(moved);
  EXPECT_EQ(moved->GetParent(), &second);
  ASSERT_EQ(first.GetChildCount(), 1);
  EXPECT_EQ(first.GetChild(0)->GetName(), "stays");
  ASSERT_EQ(second.GetChildCount(), 1);
  EXPECT_EQ(second.GetChild(0), moved);
  // Adding to the same parent again moves it to the end, once.
  Child(second, "later");
  // The order goes from moved, later to later, moved; a count of 3 would mean the old entry had
  // stayed.
  second.AddChild(moved);
  ASSERT_EQ(second.GetChildCount(), 2);
  EXPECT_EQ(second.GetChild(1), moved);
  // A node cannot become a child of its own subtree.
  NodeAssertionCounter asserts;
  SceneNode* grandchild = Child(*moved, "grandchild");
  // Accepting this would close a loop, moved to grandchild and back to moved. The call is refused
  // with one assertion, and moved keeps its parent.
  grandchild->AddChild(moved);
  EXPECT_EQ(asserts.Count(), 1);
  EXPECT_EQ(moved->GetParent(), &second);
}

TEST(SceneNode, DeletingARootDeletesItsSubtree) {
  // Each node of the subtree holds a proxy on its own mesh; the meshes go
  // when their nodes do (and the sanitizer build sees no leak).
  std::vector<std::weak_ptr<SB::Shape>> meshes;
  // The local shared_ptr ends with the lambda, so afterwards the node's proxy alone keeps the mesh
  // alive and the weak_ptr expires when that proxy is destroyed.
  auto withMesh = [&meshes](SceneNode* node) {
    auto mesh = std::make_shared<SB::MeshShape>();
    meshes.push_back(mesh);
    node->GetRenderProxies().emplace_back();
    node->GetRenderProxies().back().SetMesh(mesh);
    return node;
  };
  auto* root = withMesh(new SceneNode("root"));
  SceneNode* a = withMesh(Child(*root, "a"));
  SceneNode* b = withMesh(Child(*a, "b"));
  withMesh(Child(*b, "c"));
  withMesh(Child(*root, "d"));
  // Checked before the delete as well, or the later check would also pass if the proxies had never
  // held their meshes.
  for (const auto& mesh : meshes) EXPECT_FALSE(mesh.expired());
  delete root;
  for (const auto& mesh : meshes) EXPECT_TRUE(mesh.expired());
}

TEST(SceneNode, GrandchildWorldTransformFollowsTheRoot) {
  SceneNode root("root");
  SceneNode* child = Child(root, "child");
  SceneNode* grandchild = Child(*child, "grandchild");
  // The quarter turn about z carries the grandchild's offset (1, 0, 0) to (0, 1, 0). The cosine of
  // 90 degrees isn't exactly zero in float, hence the tolerances.
  child->SetLocalTransform(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), {0, 0, 1}));
  grandchild->SetLocalTransform(glm::translate(glm::mat4(1.0f), {1, 0, 0}));
  const glm::vec4 before = grandchild->GetWorldTransform() * glm::vec4(0, 0, 0, 1);
  EXPECT_NEAR(before.x, 0.0f, 1e-6f);
  EXPECT_NEAR(before.y, 1.0f, 1e-6f);
  // No flag is set: the world matrix is computed from the chain each time.
  root.SetLocalTransform(glm::translate(glm::mat4(1.0f), {0, 0, 5}));
  // Only z changes, to 5: the root's translation applies after the child's rotation and so isn't
  // turned by it.
  const glm::vec4 after = grandchild->GetWorldTransform() * glm::vec4(0, 0, 0, 1);
  EXPECT_NEAR(after.x, 0.0f, 1e-6f);
  EXPECT_NEAR(after.y, 1.0f, 1e-6f);
  EXPECT_NEAR(after.z, 5.0f, 1e-6f);
  EXPECT_EQ(root.GetWorldTransform(), root.GetLocalTransform());
  // Marking the root must reach a node two levels down, not just direct children.
  root.MarkTransformDirty();
  EXPECT_TRUE(grandchild->IsTransformDirty());
}

// A proxy whose colour tells where it came from.
SB::RenderProxy Tagged(float tag) {
  // The radius serves as the tag, so a copied proxy can be recognised with GetRadius.
  SB::RenderProxy proxy;
  proxy.SetRadius(tag);
  return proxy;
}

// Tags 1 to 5 number the proxies in tree order, and 1, 2, 3 must arrive in that order. Tag 5 sits
// on a node that is itself visible, so its absence shows that a hidden child cuts off its whole
// subtree.
TEST(Model, AddNodeTakesAnInvisibleNodesOwnProxiesButSkipsInvisibleChildren) {
  SceneNode root("root");
  root.SetVisible(false);
  root.SetLocalTransform(glm::translate(glm::mat4(1.0f), {1, 2, 3}));
  root.GetRenderProxies().push_back(Tagged(1));
  SceneNode* shown = Child(root, "shown");
  shown->SetLocalTransform(glm::translate(glm::mat4(1.0f), {10, 0, 0}));
  shown->GetRenderProxies().push_back(Tagged(2));
  shown->GetRenderProxies().push_back(Tagged(3));
  SceneNode* hidden = Child(root, "hidden");
  hidden->SetVisible(false);
  hidden->GetRenderProxies().push_back(Tagged(4));
  Child(*hidden, "underHidden")->GetRenderProxies().push_back(Tagged(5));

  SB::Model model;
  model.AddNode(&root);
  ASSERT_EQ(model.GetProxyCount(), 3u);
  const auto& proxies = model.GetRenderProxies();
  EXPECT_EQ(proxies[0].GetRadius(), 1.0f);
  EXPECT_EQ(proxies[1].GetRadius(), 2.0f);
  EXPECT_EQ(proxies[2].GetRadius(), 3.0f);
  // The copy's transform replaces the identity a new proxy starts with; appending would give two
  // instances.
  ASSERT_EQ(proxies[1].GetInstanceTransforms().size(), 1u);
  EXPECT_EQ(proxies[0].GetInstanceTransforms()[0], root.GetWorldTransform());
  EXPECT_EQ(proxies[1].GetInstanceTransforms()[0], shown->GetWorldTransform());
  // Column 3 holds the translation: the root's (1, 2, 3) plus the child's (10, 0, 0).
  EXPECT_EQ(proxies[1].GetInstanceTransforms()[0][3], glm::vec4(11, 2, 3, 1));
  // Copies: the node's own proxy keeps its identity transform.
  EXPECT_EQ(shown->GetRenderProxies()[0].GetInstanceTransforms()[0], glm::mat4(1.0f));
  model.Clear();
  EXPECT_EQ(model.GetProxyCount(), 0u);
}

// A batch rebuilt every pass: cleared proxies hold no mesh or material, and
// the next pass gets the nodes' proxies as they are now, reusing the
// cleared ones' storage.
TEST(Model, ClearDropsTheReferencesAndTheNextPassCopiesAfresh) {
  SceneNode root("root");
  // A null shader is enough here, because this test never draws.
  auto material =
      std::make_shared<SB::MaterialInstance>(std::make_shared<SB::Material>("m", nullptr), "m");
  SB::RenderProxy first = Tagged(1);
  first.SetMaterial(material);
  first.AddInstanceColor(glm::vec4(0.5f));
  root.GetRenderProxies().push_back(first);
  root.GetRenderProxies().push_back(Tagged(2));
  // Taken as a baseline because material, first and the root's copy already hold references; only
  // the change caused by the model matters.
  const long held = material.use_count();
  SB::Model model;
  model.AddNode(&root);
  EXPECT_EQ(material.use_count(), held + 1);
  model.Clear();
  EXPECT_EQ(model.GetProxyCount(), 0u);
  EXPECT_EQ(material.use_count(), held) << "a cleared proxy keeps no material";
  // Both changes come after the first pass, so a slot reused without a fresh copy would still show
  // radius 1 and the old position.
  root.GetRenderProxies()[0].SetRadius(7.0f);
  root.SetLocalTransform(glm::translate(glm::mat4(1.0f), {4, 5, 6}));
  // Repeating the pass exposes leftovers: if colours piled up in a reused slot, the second pass
  // would find two where one is expected.
  for (int pass = 0; pass < 3; ++pass) {
    model.AddNode(&root);
    ASSERT_EQ(model.GetProxyCount(), 2u);
    const auto& proxies = model.GetRenderProxies();
    EXPECT_EQ(proxies[0].GetRadius(), 7.0f);
    EXPECT_EQ(proxies[1].GetRadius(), 2.0f);
    EXPECT_EQ(proxies[0].GetMaterial(), material);
    ASSERT_EQ(proxies[0].GetInstanceColors().size(), 1u);
    EXPECT_TRUE(proxies[1].GetInstanceColors().empty());
    EXPECT_EQ(proxies[0].GetInstanceTransforms()[0][3], glm::vec4(4, 5, 6, 1));
    model.Clear();
  }
}

using ModelDrawTest = VelmoraTest::SceneFilesTest;

TEST_F(ModelDrawTest, DrawEmptiesTheListAndDrawWithShaderOnlyWhenAsked) {
  SceneNode node("node");
  node.GetRenderProxies().resize(2);
  SB::Camera camera;
  SB::Model model;
  model.AddNode(&node);
  // The proxies are default-made, with no mesh or material set, so only the handling of the list
  // is under test. The last argument decides whether the list is emptied.
  model.DrawWithShader(&camera, nullptr, false);
  EXPECT_EQ(model.GetProxyCount(), 2u);
  model.DrawWithShader(&camera, nullptr, true);
  EXPECT_EQ(model.GetProxyCount(), 0u);
  model.AddNode(&node);
  model.Draw(&camera);
  EXPECT_EQ(model.GetProxyCount(), 0u);
  // Without a camera: the assertion report, nothing drawn, the list kept.
  model.AddNode(&node);
  NodeAssertionCounter asserts;
  model.Draw(nullptr);
  // The count of 1 covers only the Draw(nullptr) call, as the counter was created just before it.
  EXPECT_EQ(asserts.Count(), 1);
  EXPECT_EQ(model.GetProxyCount(), 2u);
}

TEST_F(ModelDrawTest, UpdateMaterialsWritesInstancedTwoOrOne) {
  // u_instanced is multiplied into the position so that the linker keeps it; an unused uniform
  // would be dropped from the program.
  WriteShader("Flag.vs", R"(#version 450 compatibility
in vec3 a_pos;
uniform float u_instanced;
uniform mat4 u_WVP;
void main() { gl_Position = u_WVP * vec4(a_pos * u_instanced, 1.0); }
)");
  WriteShader("Flag.fs", R"(#version 450 compatibility
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)");
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Flag.vs", "Flag.fs");
  ASSERT_TRUE(shader->IsValid());
  auto material = SB::MaterialManager::GetInstance().CreateMaterial("Flag", shader);
  // Separate instances of one material, so the value written for the root can be told apart from
  // the child's.
  auto rootMaterial = material->CreateInstance("root");
  auto childMaterial = material->CreateInstance("child");
  SceneNode root("root");
  root.SetMaterialSetting(1);
  root.GetRenderProxies().emplace_back();
  root.GetRenderProxies().back().SetMaterial(rootMaterial);
  SceneNode* child = Child(root, "child");
  child->SetMaterialSetting(0);
  child->GetRenderProxies().emplace_back();
  child->GetRenderProxies().back().SetMaterial(childMaterial);
  child->GetRenderProxies().emplace_back();  // no material: skipped

  // Setting 1 is written as 2 and setting 0 as 1, so a written value never equals the 0 of an
  // untouched uniform.
  root.UpdateMaterials(false);
  EXPECT_EQ(rootMaterial->GetFloat("u_instanced", -1), 2.0f);
  EXPECT_EQ(childMaterial->GetFloat("u_instanced", -1), 0.0f) << "not recursive";
  // The recursive call also passes the child's second proxy, which must be skipped without
  // disturbing the first.
  root.UpdateMaterials(true);
  EXPECT_EQ(childMaterial->GetFloat("u_instanced", -1), 1.0f);
  // Going back to setting 0 must overwrite the 2 written earlier, so each update writes the value
  // anew.
  root.SetMaterialSetting(0);
  root.UpdateMaterials(false);
  EXPECT_EQ(rootMaterial->GetFloat("u_instanced", -1), 1.0f);
}

}  // namespace

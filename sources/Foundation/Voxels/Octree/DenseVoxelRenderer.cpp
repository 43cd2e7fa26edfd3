/*
 * Draws the bricks of a volume into an off-screen colour target, composites that over the caller's
 * framebuffer, and edits mask textures with compute programs. A volume pass runs from
 * BeginVolumePass, which saves GL state and fills the depth target, through one RenderBrick per
 * brick to EndVolumePass, which blits and restores. Slice passes save into the same members, so
 * passes cannot be nested. Strokes and probes are first recorded as pending members or queue
 * entries; RunMaskPass later turns them into dispatches, directly or through ApplyQueuedStrokes,
 * while RunMaskDilation grows masks across brick borders. Init has to run first, with the GL
 * context current.
 */
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"

namespace {

// One entry of the program table: GetComputeProgram finds it by `name`, opens `file` and hands
// `defines` to the compile. Several entries may share a file and differ in their defines alone.
struct ComputeProgram {
  const char* name;
  const char* file;
  const char* defines;
  // For a direct histogram program that reads an image: the brick texture
  // format it reads (0 for the others).
  GLenum imageFormat = 0;
};

// The histogram's direct program is the same source with only the fetch,
// bin and count compiled, its gather program the same source with only the
// adding up of the bins' copies (see the file's header). The direct program
// also comes in one variant per image format a brick texture can have,
// reading the voxels through an image of that format. Three-channel and
// integer formats have no image form that reads them unconverted; their
// bricks keep the sampler.
constexpr ComputeProgram kCompute[] = {
    {"Mask", "shaders/Mask.cs", ""},
    {"Count", "shaders/Count.cs", ""},
    {"Histogram", "shaders/Histogram.cs", ""},
    {"Colocal", "shaders/Colocal.cs", ""},
    {"IntenVsDis", "shaders/IntenVsDis.cs", ""},
    {"Dilate", "shaders/Dilate.cs", ""},
    {"DilateShells", "shaders/DilateShells.cs", ""},
    {"DilateApply", "shaders/DilateApply.cs", ""},
    {"HistogramDirect", "shaders/Histogram.cs", "#define HISTOGRAM_DIRECT"},
    {"HistogramGather", "shaders/Histogram.cs", "#define HISTOGRAM_GATHER"},
    {"HistogramDirect r8", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT r8", GL_R8},
    {"HistogramDirect r16", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT r16", GL_R16},
    {"HistogramDirect rg8", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rg8", GL_RG8},
    {"HistogramDirect rg16", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rg16", GL_RG16},
    {"HistogramDirect rgba8", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rgba8", GL_RGBA8},
    {"HistogramDirect rgba16", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rgba16", GL_RGBA16},
    {"HistogramDirect r16f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT r16f", GL_R16F},
    {"HistogramDirect rg16f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rg16f", GL_RG16F},
    {"HistogramDirect rgba16f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rgba16f", GL_RGBA16F},
    {"HistogramDirect r32f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT r32f", GL_R32F},
    {"HistogramDirect rg32f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rg32f", GL_RG32F},
    {"HistogramDirect rgba32f", "shaders/Histogram.cs",
     "#define HISTOGRAM_DIRECT\n#define HISTOGRAM_IMAGE_FORMAT rgba32f", GL_RGBA32F},
};
// Positions in this table also index m_computePrograms and m_computeCompiled, so the table and the
// header's count have to change together.
constexpr int kComputeCount = static_cast<int>(std::size(kCompute));
static_assert(kComputeCount == DenseVoxelRenderer::kComputeProgramCount);

// A null or invalid program gives -1, like a name the program does not have. The setters below
// therefore skip quietly, and a pass may set a uniform that one variant of its program has
// compiled out.
GLint Location(const SB::Shader* program, const char* name) {
  if (program == nullptr || !program->IsValid()) return -1;
  return glGetUniformLocation(program->GetProgramID(), name);
}

// glUniform calls write to the program in use, not to `p`; this and the setters below need `p` to
// be made current first.
void SetInt(const SB::Shader* p, const char* name, int v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1i(l, v);
}
void SetUInt(const SB::Shader* p, const char* name, unsigned v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1ui(l, v);
}
void SetFloat(const SB::Shader* p, const char* name, float v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1f(l, v);
}
void SetVec2(const SB::Shader* p, const char* name, const glm::vec2& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform2f(l, v.x, v.y);
}
void SetVec3(const SB::Shader* p, const char* name, const glm::vec3& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform3f(l, v.x, v.y, v.z);
}
void SetMat4(const SB::Shader* p, const char* name, const glm::mat4& m) {
  const GLint l = Location(p, name);
  if (l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
}

// The program, compiled on its first call after Init. A program whose file
// is missing or that does not compile is reported then, once, and stays
// invalid, as it stayed when Init compiled it.
template <typename Compile>
SB::Shader* CompiledOnFirstUse(SB::Shader* program, bool& compiled, const Compile& compile) {
  if (program != nullptr && !compiled) {
    // Raised before the compile, so a failed one is not repeated at every call. Init lowers the
    // flag again together with a new program object.
    compiled = true;
    compile(*program);
  }
  return program;
}

// A box is six floats: the low corner's x, y, z, then the high corner's.
glm::vec3 BoxMin(const float b[6]) { return {b[0], b[1], b[2]}; }
glm::vec3 BoxMax(const float b[6]) { return {b[3], b[4], b[5]}; }

}  // namespace

void SetBlendMode(int32_t mode) {
  switch (mode) {
    case 0:
      glDisable(GL_BLEND);
      break;
    case 1:
      glEnable(GL_BLEND);
      glBlendEquation(GL_MAX);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case 2:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case 3:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 4:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    default:
      break;
  }
}

// `counts` has to hold 65536 entries, one for each 16-bit id. Id 0 means no mask and is passed
// over. The strict comparison lets the lower id win a tie: 5 voxels each for ids 3 and 7 give 3.
// When nothing was counted the result is 0, which RunMaskPass reads as no mask found.
uint16_t FindMostCountedMaskID(const uint32_t* counts) {
  uint16_t found = 0;
  uint32_t best = 0;
  for (uint32_t id = 1; id < 65536; ++id) {
    if (counts[id] > best) {
      best = counts[id];
      found = static_cast<uint16_t>(id);
    }
  }
  return found;
}

// The plane list gets its full length here because uploads send max_cut_plane_size entries from
// it, however many planes are in use.
DenseVoxelRenderer::DenseVoxelRenderer()
    : m_cutPlanes(Constants::max_cut_plane_size, glm::vec4(0.0f)),
      m_proofLogger(std::make_shared<MaskProofLogger>()) {
  // Taken as a plane equation this is -z + 1000000, which stays positive for z below a million.
  m_cutPlanes[0] = glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f);
}

// Deletes the programs that Init created with `new`. Those fetched from the shader cache, such as
// m_blitProgram, are left alone.
DenseVoxelRenderer::~DenseVoxelRenderer() {
  for (SB::Shader*& program : m_computePrograms) {
    if (program != nullptr) program->DeleteProgram();
    delete program;
    program = nullptr;
  }
  for (SB::Shader** program : {&m_maskOctreeProgram, &m_maskDownSampleProgram}) {
    if (*program != nullptr) (*program)->DeleteProgram();
    delete *program;
    *program = nullptr;
  }
  // GL functions can be called only once their entry points are loaded, so a renderer destroyed
  // without them skips the buffers. Init creates the four names together, hence one of them is
  // tested for all; glDeleteBuffers ignores a name that is 0.
  if (SB::GL::EntryPointsLoaded()) {
    const GLuint buffers[4] = {m_gridFoveated, m_gridIndices, m_gridPlain, m_gridCorners};
    if (m_gridFoveated != 0) glDeleteBuffers(4, buffers);
  }
}

void DenseVoxelRenderer::LoadMaskOctreeProgram(SB::Shader& program, const char* define,
                                               const char* name) {
  // Found where the program cache finds its files.
  const std::string file = SB::ShaderManager::GetInstance().GetResourcePath() + "MaskOctree.cs";
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::Resources);
  // A missing file is logged and nothing is compiled; RunMaskPass tests IsValid before it
  // dispatches, so edits then do nothing.
  if (handle.Valid()) {
    program.LoadCompute(define, name, handle);
  } else {
    Print(LOG_ERROR, "Missing file: %s", file.c_str());
  }
}

// An unknown name gives null, whereas a program that failed to compile comes back non-null and
// invalid, so callers test for both. The first request for a name pays for its compile.
SB::Shader* DenseVoxelRenderer::GetComputeProgram(const char* name) {
  for (int i = 0; i < kComputeCount; ++i) {
    if (std::strcmp(kCompute[i].name, name) != 0) continue;
    return CompiledOnFirstUse(m_computePrograms[i], m_computeCompiled[i], [i](SB::Shader& program) {
      SB::FileHandle file = SB::FileSystem::OpenFile(std::string(kCompute[i].file),
                                                     SB::IFile::FILE_READ, SB::Location::Resources);
      if (file.Valid()) {
        program.LoadCompute(kCompute[i].defines, kCompute[i].name, file);
      } else {
        Print(LOG_ERROR, "Missing file: %s", kCompute[i].file);
      }
    });
  }
  return nullptr;
}

const char* DenseVoxelRenderer::HistogramImageProgramName(uint32_t internalFormat) {
  // Table entries without an image format carry 0, so a search for 0 would return the first of
  // them, "Mask". Null tells the caller that no image variant exists for the format.
  if (internalFormat == 0) return nullptr;
  for (const ComputeProgram& program : kCompute) {
    if (program.imageFormat == internalFormat) return program.name;
  }
  return nullptr;
}

// One source, two programs: each pass compiles only its own path (see the
// file's header for why).
SB::Shader* DenseVoxelRenderer::GetMaskOctreeProgram() {
  return CompiledOnFirstUse(m_maskOctreeProgram, m_maskOctreeCompiled, [](SB::Shader& program) {
    LoadMaskOctreeProgram(program, "#define MASK_OCTREE_EDIT", "MaskOctree.cs (edit)");
  });
}

SB::Shader* DenseVoxelRenderer::GetMaskDownSampleProgram() {
  return CompiledOnFirstUse(m_maskDownSampleProgram, m_maskDownSampleCompiled,
                            [](SB::Shader& program) {
                              LoadMaskOctreeProgram(program, "#define MASK_OCTREE_DOWNSAMPLE",
                                                    "MaskOctree.cs (down-sampling)");
                            });
}

// Builds the grid row by row from the bottom, four floats a vertex: the position x, y, then the
// undistorted u, v from -1 to 1. A factor above 1 magnifies the middle of the screen; factor 1
// gives a plain grid. The result is empty for fewer than two rows or columns, where the division
// by W - 1 or H - 1 would fail.
std::vector<float> DenseVoxelRenderer::BuildScreenGrid(float factor) const {
  std::vector<float> vertices;
  const int W = m_gridWidth;
  const int H = m_gridHeight;
  if (W < 2 || H < 2) return vertices;
  vertices.reserve(static_cast<size_t>(W) * H * 4);
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const float u = 2.0f * static_cast<float>(j) / static_cast<float>(W - 1) - 1.0f;
      const float v = 2.0f * static_cast<float>(i) / static_cast<float>(H - 1) - 1.0f;
      const float r = std::sqrt(u * u + v * v);
      // The magnification falls from `factor` at the centre to 1 at radius 1. With factor 4, the
      // point u = 0.5, v = 0 has r = 0.5 and f = 1 / (0.25 * 0.5 + 0.5) = 1.6, so it lands at x =
      // 0.8.
      const float f = 1.0f / ((1.0f / factor) * (1.0f - r) + r);
      float x = u * f;
      float y = v * f;
      // On the plain grid the edges are set to exactly -1 and 1, because rounding in f could leave
      // them slightly off the border. On a distorted grid they move outward by one cell, 0.02 for
      // 101 columns.
      if (j == 0) x = factor == 1.0f ? -1.0f : x - 2.0f / static_cast<float>(W - 1);
      if (j == W - 1) x = factor == 1.0f ? 1.0f : x + 2.0f / static_cast<float>(W - 1);
      if (i == 0) y = factor == 1.0f ? -1.0f : y - 2.0f / static_cast<float>(H - 1);
      if (i == H - 1) y = factor == 1.0f ? 1.0f : y + 2.0f / static_cast<float>(H - 1);
      vertices.insert(vertices.end(), {x, y, u, v});
    }
  }
  return vertices;
}

// May run again: programs and grid buffers of an earlier call are released before new ones replace
// them. The compute programs are only allocated here, with their flags lowered so that the first
// use compiles them.
void DenseVoxelRenderer::Init(int16_t gridWidth, int16_t gridHeight) {
  SB::ShaderManager& cache = SB::ShaderManager::GetInstance();
  m_blitProgram = cache.GetShader("DVR/voxelBlit.vs", "DVR/voxelBlit.fs");
  // The compute programs are compiled when their passes first ask for them:
  // the first frame and the estimates an opening starts dispatch none of
  // them, and compiling all twelve here took about 3 ms of every opening.
  // Each project keeps programs of its own (some passes rely on uniforms
  // left from their earlier dispatches), fresh from their compile when first
  // used either way.
  for (int i = 0; i < kComputeCount; ++i) {
    if (m_computePrograms[i] != nullptr) {
      m_computePrograms[i]->DeleteProgram();
      delete m_computePrograms[i];
    }
    m_computePrograms[i] = new SB::Shader();
    m_computeCompiled[i] = false;
  }
  for (SB::Shader** program : {&m_maskOctreeProgram, &m_maskDownSampleProgram}) {
    if (*program != nullptr) {
      (*program)->DeleteProgram();
      delete *program;
    }
    *program = new SB::Shader();
  }
  m_maskOctreeCompiled = false;
  m_maskDownSampleCompiled = false;

  m_maskPreview.Init();
  // A blank 4 x 4 x 4 block to start with; ApplyQueuedStrokes replaces it when the brick
  // dimensions differ.
  m_maskPreview.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4)));

  // RenderBrick's program reads the pixel it is about to write, so the volume pass starts out with
  // blending off. The composite uses mode 4, for colour already multiplied by alpha.
  m_volumeBlendMode = 0;
  m_compositeBlendMode = 4;
  m_gridWidth = gridWidth;
  m_gridHeight = gridHeight;
  m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
  m_noiseTexture = SB::TextureManager::GetInstance().GetNoiseTexture();

  // A starting size; BeginSlicePass, and BeginVolumePass when it draws, resize the target to their
  // pass.
  m_colorTarget.Init(512, 512, false, true, true, false);

  // EndVolumePass passes the same 4 to the blit program as u_distortion, so the two numbers belong
  // together.
  const std::vector<float> foveated = BuildScreenGrid(4.0f);
  const std::vector<float> plain = BuildScreenGrid(1.0f);
  std::vector<uint16_t> indices;
  if (gridWidth >= 2 && gridHeight >= 2) {
    indices.reserve(static_cast<size_t>(6) * (gridWidth - 1) * (gridHeight - 1));
    for (int r = 0; r < gridHeight - 1; ++r) {
      for (int c = 0; c < gridWidth - 1; ++c) {
        // The cell's lower left vertex. With 100 columns, the cell at row 1, column 2 has v = 102
        // and gives the triangles 102, 103, 202 and 103, 203, 202. Indices are 16 bits wide, so
        // the grid may have at most 65536 vertices.
        const int v = r * gridWidth + c;
        indices.insert(indices.end(),
                       {uint16_t(v), uint16_t(v + 1), uint16_t(v + gridWidth), uint16_t(v + 1),
                        uint16_t(v + gridWidth + 1), uint16_t(v + gridWidth)});
      }
    }
  }
  // The plain grid's outer corners, as two triangles split along the same
  // diagonal as its cells.
  std::vector<uint16_t> corners;
  if (gridWidth >= 2 && gridHeight >= 2) {
    const int right = gridWidth - 1;
    const int top = (gridHeight - 1) * gridWidth;
    // For a grid of 100 x 100 these are 0, 99, 9900 and 99, 9999, 9900.
    corners = {uint16_t(0), uint16_t(right), uint16_t(top),
               uint16_t(right), uint16_t(top + right), uint16_t(top)};
  }
  if (m_gridFoveated != 0) {
    const GLuint old[4] = {m_gridFoveated, m_gridIndices, m_gridPlain, m_gridCorners};
    glDeleteBuffers(4, old);
  }
  GLuint buffers[4] = {0, 0, 0, 0};
  glGenBuffers(4, buffers);
  m_gridFoveated = buffers[0];
  m_gridIndices = buffers[1];
  m_gridPlain = buffers[2];
  // 0 marks a grid too small to have cells, and DrawGridWith returns early on it.
  m_gridCorners = corners.empty() ? 0 : buffers[3];
  glBindBuffer(GL_ARRAY_BUFFER, m_gridFoveated);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(foveated.size() * sizeof(float)),
               foveated.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridIndices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2),
               indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, m_gridPlain);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(plain.size() * sizeof(float)),
               plain.data(), GL_STATIC_DRAW);
  if (m_gridCorners != 0) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridCorners);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(corners.size() * 2),
                 corners.data(), GL_STATIC_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  m_gridIndexCount = static_cast<int32_t>(indices.size());

  m_depthBuffer.InitFloat(512, 512);
  m_meanWeights.InitFloat(512, 512);

  // The screen's corners, anticlockwise from the lower left, drawn as two triangles that share the
  // diagonal from corner 0 to corner 2.
  const float quad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
  m_quad.Recreate();
  m_quad.Upload(quad, 4, 8, quadIndices, 6, 2);
  m_quad.Unbind();

  m_depthBlitProgram = cache.GetShader("DVR/depthBlit.vs", "DVR/depthBlit.fs");
  m_depthBlitMSProgram = cache.GetShader("DVR/depthBlit.vs", "DVR/depthBlitMS.fs");
}

// Draws every cell in both modes, whereas DrawScreen covers the plain grid with two triangles.
void DenseVoxelRenderer::DrawGrid() {
  DrawGridWith(m_foveated ? m_gridFoveated : m_gridPlain, m_gridIndices, m_gridIndexCount);
}

void DenseVoxelRenderer::DrawScreen(bool draw) {
  // Every attribute of the plain grid is an affine function of the screen
  // position, so its outer corners alone cover the same pixels with the same
  // varyings (up to the rounding of their interpolation). The 2 x 99 x 99
  // triangles of the full grid cost a software rasteriser milliseconds per
  // pass, on the drawing thread, most of all at small targets where each
  // is below a pixel.
  if (m_foveated) {
    DrawGridWith(m_gridFoveated, m_gridIndices, m_gridIndexCount, draw);
  } else {
    DrawGridWith(m_gridPlain, m_gridCorners, 6, draw);
  }
}

// Finds a_pos and a_uv in whichever program is current, so the caller's Use comes first; without a
// current program it does nothing. With `draw` false the bindings and attribute changes still
// happen and just the draw call is left out, so an empty pass leaves the same GL state behind as a
// full one.
void DenseVoxelRenderer::DrawGridWith(uint32_t buffer, uint32_t indices, int32_t count, bool draw) {
  if (buffer == 0 || indices == 0) return;
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (program == 0) return;
  const GLint pos = glGetAttribLocation(static_cast<GLuint>(program), "a_pos");
  const GLint uv = glGetAttribLocation(static_cast<GLuint>(program), "a_uv");
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  if (pos >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(pos));
    // A vertex takes 16 bytes, as BuildScreenGrid lays it out: x, y at offset 0 and u, v at offset
    // 8.
    glVertexAttribPointer(static_cast<GLuint>(pos), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    // A divisor stays with its attribute index. One left over from an instanced draw would give
    // every vertex of the grid the same value.
    glVertexAttribDivisor(static_cast<GLuint>(pos), 0);
  }
  if (uv >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(uv));
    glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 16,
                          reinterpret_cast<const void*>(8));
    glVertexAttribDivisor(static_cast<GLuint>(uv), 0);
  }
  if (draw) glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
  if (pos >= 0) glDisableVertexAttribArray(static_cast<GLuint>(pos));
  if (uv >= 0) glDisableVertexAttribArray(static_cast<GLuint>(uv));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Saves the framebuffer, viewport, depth and scissor state in members, from which the matching End
// method restores them. A second Begin before that End would overwrite them with the state of the
// pass itself.
void DenseVoxelRenderer::StartPass(const glm::ivec2& targetSize) {
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  m_savedFramebuffer = static_cast<uint32_t>(framebuffer);
  glGetIntegerv(GL_VIEWPORT, glm::value_ptr(m_savedViewport));
  GLboolean depthMask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  m_savedDepthMask = depthMask == GL_TRUE;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  m_savedDepthFunc = static_cast<uint32_t>(depthFunc);
  // A foveated pass uses a square of the configured size. Otherwise the requested size counts, and
  // a request of (0, 0) takes the viewport's: 1280 x 720 if that is what was set. A request with
  // one zero still counts as given, and the Begin methods raise the zero to 1.
  if (m_foveated) {
    const int s = ConfigManager::GetIntVariable("voxel_render_target_size");
    m_targetSize = glm::ivec2(s, s);
  } else if (targetSize.x != 0 || targetSize.y != 0) {
    m_targetSize = targetSize;
  } else {
    m_targetSize = glm::ivec2(m_savedViewport.z, m_savedViewport.w);
  }
  m_savedScissorEnabled = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
  glGetIntegerv(GL_SCISSOR_BOX, glm::value_ptr(m_savedScissorBox));
}

// Works in two steps: the depth program draws into m_depthBuffer, then the colour target is bound,
// with the weights as its second attachment, and stays bound for the RenderBrick calls. With
// `drawsBricks` false the same state is set, but nothing is resized, cleared or drawn.
void DenseVoxelRenderer::BeginVolumePass(SB::Camera* camera, bool multisampledDepth,
                                         const glm::ivec2& targetSize, bool drawsBricks) {
  StartPass(targetSize);
  m_passDrawsNothing = !drawsBricks;
  // The depth blit replaces the program in use. It is put back afterwards because RenderBrick sets
  // uniforms without calling Use itself.
  const uint32_t savedProgram = SB::Shader::GetCurrentProgram();
  const int w = std::max(m_targetSize.x, 1);
  const int h = std::max(m_targetSize.y, 1);
  // An empty pass reads neither target: they keep their size (and whatever
  // they hold) until a pass draws, which resizes and clears them first. The
  // colour target keeps its texture name through a resize, which End binds.
  if (drawsBricks) {
    m_depthBuffer.ResizeFloat(w, h);
    m_colorTarget.Resize(w, h);
    m_meanWeights.ResizeFloat(w, h);
  }
  glDisable(GL_FRAMEBUFFER_SRGB);

  SB::Shader* depthProgram = multisampledDepth ? m_depthBlitMSProgram : m_depthBlitProgram;
  if (depthProgram != nullptr) {
    depthProgram->Use();
    // The depth program samples unit 4, which nothing here has bound yet, so the caller binds the
    // source depth there beforehand. Later in this method the filled depth target takes over the
    // same unit for the bricks.
    SetInt(depthProgram, "u_texture", 4);
    SetVec2(depthProgram, "u_offset", glm::vec2(m_savedViewport.x, m_savedViewport.y));
    SetVec2(depthProgram, "u_size", glm::vec2(m_savedViewport.z, m_savedViewport.w));
    if (camera != nullptr) {
      SetMat4(depthProgram, "u_IWV", glm::inverse(camera->GetWorldToCameraMatrix() * m_W));
      SetMat4(depthProgram, "u_IP", glm::inverse(camera->GetProjectionMatrix()));
    }
  }
  m_depthBuffer.Bind();
  glViewport(0, 0, w, h);
  glDisable(GL_BLEND);
  glClearColor(1, 1, 1, 1);
  if (drawsBricks) glClear(GL_COLOR_BUFFER_BIT);
  if (depthProgram != nullptr && depthProgram->IsValid()) DrawScreen(drawsBricks);
  SB::Shader::UseProgramID(savedProgram);

  m_colorTarget.Bind();
  // The length of ray the nearer bricks held, beside the colour: the mean
  // along the ray weighs their mean by it (a resize made a new texture).
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                         m_meanWeights.GetFloatTexture(), 0);
  // The list of draw buffers belongs to the framebuffer object and outlasts the pass, so
  // EndVolumePass sets it back to the single colour attachment.
  const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, targets);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  if (drawsBricks) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Bricks neither test nor write the depth attachment; their program gets the depth as a texture,
  // u_depth on unit 4.
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Units 8 and 4 are those of u_meanWeights and u_depth in RenderBrick's sampler list.
  m_meanWeights.BindFloatTexture(8);
  m_depthBuffer.BindFloatTexture(4);
  SetBlendMode(m_volumeBlendMode);
  if (m_maskPreviewEnabled && m_maskColorTexture) m_maskColorTexture->Bind(7);
}

// Projects the brick's eight corners, a box centred on the origin of m_W's space, and returns
// their bounds in target pixels as x, y, width, height. False means that no bounds can be given,
// and RenderBrick then draws without a rectangle of its own.
bool DenseVoxelRenderer::ComputeScissorRect(SB::Camera* camera, glm::ivec4& rect) const {
  if (camera == nullptr) return false;
  const glm::mat4 M = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix() * m_W;
  const glm::vec3 half = 0.5f * m_brickExtent;
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  // The three low bits of c choose the sides: c = 5 is (+x, -y, +z).
  for (int c = 0; c < 8; ++c) {
    const glm::vec4 corner((c & 1) ? half.x : -half.x, (c & 2) ? half.y : -half.y,
                           (c & 4) ? half.z : -half.z, 1.0f);
    const glm::vec4 clip = M * corner;
    // A corner at or behind the eye plane has no usable projection: dividing by a w near zero or
    // below it would throw the point far away or mirror it, and the bounds would cut off visible
    // parts.
    if (clip.w <= 0.00001f) return false;
    minX = std::min(minX, clip.x / clip.w);
    maxX = std::max(maxX, clip.x / clip.w);
    minY = std::min(minY, clip.y / clip.w);
    maxY = std::max(maxY, clip.y / clip.w);
  }
  const int w = m_targetSize.x;
  const int h = m_targetSize.y;
  // From -1 .. 1 to pixels, rounded outward. On a target 800 wide, bounds of -0.5 and 0.5 become
  // 200 and 600, then 198 and 602 with the margin of two pixels below, a width of 404.
  int x0 = static_cast<int>(std::floor((minX + 1.0f) * 0.5f * w));
  int y0 = static_cast<int>(std::floor((minY + 1.0f) * 0.5f * h));
  int x1 = static_cast<int>(std::ceil((maxX + 1.0f) * 0.5f * w));
  int y1 = static_cast<int>(std::ceil((maxY + 1.0f) * 0.5f * h));
  x0 = std::min(std::max(x0 - 2, 0), w);
  y0 = std::min(std::max(y0 - 2, 0), h);
  // An end left of the target becomes 0 without the margin. A brick wholly to the left thus gets a
  // width of 0, as does one wholly to the right, where both ends are held at w.
  x1 = x1 < 0 ? 0 : std::min(x1 + 2, w);
  y1 = y1 < 0 ? 0 : std::min(y1 + 2, h);
  rect = glm::ivec4(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
  return true;
}

// Runs between BeginVolumePass and EndVolumePass, once for each brick, with `program` already in
// use. Bricks have to come front to back, since the program reads what nearer ones left in the
// target. m_W, m_IW and m_brickExtent describe the brick and are set before the call.
void DenseVoxelRenderer::RenderBrick(SB::Camera* camera, SB::Shader* program,
                                     const glm::vec3& headPosition) {
  m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
  if (program == nullptr || camera == nullptr) return;
  const SB::Shader* p = program;
  const glm::mat4& V = camera->GetWorldToCameraMatrix();
  const glm::mat4& P = camera->GetProjectionMatrix();
  SetMat4(p, "u_cameraTransform", m_IW * camera->GetCameraToWorldMatrix());
  SetMat4(p, "u_View", V);
  // The position in this list is the texture unit: u_noise reads unit 2, u_depth unit 4,
  // u_maskColors unit 7. Moving an entry would also mean changing the Bind calls that use these
  // numbers.
  const char* samplers[9] = {"u_voxels", "u_voxelsG",  "u_noise", "u_texture",    "u_depth",
                             "u_colormap", "u_mask", "u_maskColors", "u_meanWeights"};
  for (int i = 0; i < 9; ++i) SetInt(p, samplers[i], i);
  SetVec3(p, "u_map", 0.5f * m_brickExtent);
  SetFloat(p, "u_voxelScale", m_voxelScaleEnabled ? m_voxelScale : 1.0f);
  SetMat4(p, "u_colorMatrix", m_colorMatrix);
  SetMat4(p, "u_roiITransform", m_roiInverseTransform);
  SetMat4(p, "u_maskSampleTransform", m_maskSampleTransform);
  SetFloat(p, "u_maskBlank",
           ConfigManager::GetBoolVariable("showThresholdedMasks") ? 1e-11f : 0.0f);
  SetUInt(p, "u_showMaskedVoxels", m_showMaskedVoxels ? 1u : 0u);
  SetUInt(p, "u_showInvisiblyMaskedVoxels", m_showInvisiblyMaskedVoxels ? 1u : 0u);
  SetUInt(p, "u_showUnmaskedVoxels", m_showUnmaskedVoxels ? 1u : 0u);
  SetUInt(p, "u_showMaskLayer", m_showMaskLayer ? 1u : 0u);
  SetInt(p, "u_distanceFade", m_distanceFade ? 1 : 0);
  SetInt(p, "u_planeSize", m_cutPlaneCount);
  GLint l = Location(p, "u_planeList[0]");
  if (l != -1) glUniform4fv(l, Constants::max_cut_plane_size, glm::value_ptr(m_cutPlanes[0]));
  l = Location(p, "u_planeChannels[0]");
  // Two words of 4 channel bits a plane, packed by SetCutPlane.
  if (l != -1) glUniform1uiv(l, 2, m_cutPlaneChannels);
  SetVec2(p, "u_zRange", m_zRange);
  SetMat4(p, "u_IWVP", glm::inverse(P * V * m_W));
  SetMat4(p, "u_W", m_W);
  SetMat4(p, "u_IW", m_IW);
  // The mean length of the brick's three axes in world space: axes of length 1, 2 and 3 give a
  // scale of 2.
  const float scale = (glm::length(glm::vec3(m_W[0])) + glm::length(glm::vec3(m_W[1])) +
                       glm::length(glm::vec3(m_W[2]))) *
                      0.33333334f;
  SetFloat(p, "u_scale", scale);
  SetVec3(p, "u_headPosition", glm::vec3(m_IW * glm::vec4(headPosition, 1.0f)));
  SetFloat(p, "u_headClippingRadius", ConfigManager::GetFloatVariable("headClippingRadius"));
  // Shifts the noise by a new pair of fractions for each brick, in steps of 1/1024 from 0 to
  // 1023/1024.
  const int a = std::rand() % 1024;
  const int b = std::rand() % 1024;
  SetVec2(p, "u_noise_vec2", glm::vec2(b / 1024.0f, a / 1024.0f));

  bool scissored = false;
  glm::ivec4 rect;
  // On the foveated grid a point does not land where the camera's projection puts it, so a
  // rectangle computed from the corners would cut the wrong pixels.
  if (!m_foveated && ComputeScissorRect(camera, rect)) {
    // The caller's own scissor stays in force by intersecting the two rectangles. Without an
    // overlap the width or height comes out as 0, and the brick is skipped below.
    if (m_savedScissorEnabled) {
      const int x0 = std::max(rect.x, m_savedScissorBox.x);
      const int y0 = std::max(rect.y, m_savedScissorBox.y);
      const int x1 = std::min(rect.x + rect.z, m_savedScissorBox.x + m_savedScissorBox.z);
      const int y1 = std::min(rect.y + rect.w, m_savedScissorBox.y + m_savedScissorBox.w);
      rect = glm::ivec4(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
    }
    if (rect.z == 0 || rect.w == 0) return;  // the brick lies off screen
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.x, rect.y, rect.z, rect.w);
    scissored = true;
  }
  if (m_noiseTexture) m_noiseTexture->Bind(2);
  // Compute passes write voxel data through images; this makes such writes visible to the texture
  // reads of the draw that follows.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // The brick reads the pixel it writes (what nearer bricks left there).
  glTextureBarrier();
  DrawScreen();
  // Leaves the scissor as the caller had it, so that the next brick does not inherit this one's
  // rectangle.
  if (scissored) {
    if (m_savedScissorEnabled) {
      glScissor(m_savedScissorBox.x, m_savedScissorBox.y, m_savedScissorBox.z,
                m_savedScissorBox.w);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }
}

// Detaches the weights, goes back to the saved framebuffer and viewport, draws the colour target
// over them and restores the state that StartPass saved.
void DenseVoxelRenderer::EndVolumePass() {
  SetBlendMode(m_compositeBlendMode);
  // The weights leave the colour target: an attachment of another size
  // would crop what the slice pass draws into it.
  m_colorTarget.Bind();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  // The weights texture also leaves unit 8, and unit 0 becomes active again for the blit.
  glActiveTexture(GL_TEXTURE8);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  // The caller's framebuffer has to be bound before the blit, which samples the colour target:
  // sampling a texture while drawing into it would be undefined.
  glBindFramebuffer(GL_FRAMEBUFFER, m_savedFramebuffer);
  glViewport(m_savedViewport.x, m_savedViewport.y, m_savedViewport.z, m_savedViewport.w);
  if (m_blitProgram != nullptr && m_blitProgram->IsValid()) {
    m_blitProgram->Use();
    SetInt(m_blitProgram, "u_texture", 0);
    SetFloat(m_blitProgram, "u_distortion", m_foveated ? 4.0f : 1.0f);
    m_colorTarget.BindColorTexture(0);
    // After an empty pass the target may still hold an older picture, because nothing cleared it;
    // the draw is left out so that this does not reach the screen.
    DrawScreen(!m_passDrawsNothing);
  }
  m_passDrawsNothing = false;
  glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
  glDepthFunc(m_savedDepthFunc);
  // Switched on whatever it was before, for StartPass does not save this flag.
  glEnable(GL_DEPTH_TEST);
  if (m_maskPreviewEnabled && m_maskColorTexture) m_maskColorTexture->Unbind();
  // The scissor state is what the brick passes leave as they found it.
  if (m_savedScissorEnabled) {
    glEnable(GL_SCISSOR_TEST);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  glScissor(m_savedScissorBox.x, m_savedScissorBox.y, m_savedScissorBox.z, m_savedScissorBox.w);
}

// Like a volume pass without the depth and weights targets: the slices are drawn into the cleared
// colour target alone. The camera and the depth flag are not used.
void DenseVoxelRenderer::BeginSlicePass(SB::Camera*, bool, const glm::ivec2& targetSize) {
  StartPass(targetSize);
  // Read before the conversion is switched off below, so that EndSlicePass knows whether to switch
  // it on again.
  m_savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
  const int w = std::max(m_targetSize.x, 1);
  const int h = std::max(m_targetSize.y, 1);
  m_colorTarget.Resize(w, h);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_BLEND);
  m_colorTarget.Bind();
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  SetBlendMode(m_volumeBlendMode);
}

// Restores the caller's state but composites nothing. The slices stay in the colour target, which
// BindColorBuffer then offers as a texture.
void DenseVoxelRenderer::EndSlicePass() {
  glBindFramebuffer(GL_FRAMEBUFFER, m_savedFramebuffer);
  glViewport(m_savedViewport.x, m_savedViewport.y, m_savedViewport.z, m_savedViewport.w);
  glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
  glDepthFunc(m_savedDepthFunc);
  glEnable(GL_DEPTH_TEST);
  if (m_savedSRGB) {
    glEnable(GL_FRAMEBUFFER_SRGB);
    m_savedSRGB = false;
  }
  if (m_savedScissorEnabled) {
    glEnable(GL_SCISSOR_TEST);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  glScissor(m_savedScissorBox.x, m_savedScissorBox.y, m_savedScissorBox.z, m_savedScissorBox.w);
}

// Unit 3 is u_texture in RenderBrick's sampler list, so bricks drawn afterwards can sample the
// slice picture.
void DenseVoxelRenderer::BindColorBuffer() { m_colorTarget.BindColorTexture(3); }

// Takes the finest axis: a spacing of (0.5, 0.5, 2) gives a scale of 2. A smallest spacing of 0 or
// below gives 1, which avoids the division.
void DenseVoxelRenderer::SetVoxelScaleFromSpacing(const glm::vec3& spacing) {
  const float smallest = std::min(spacing.x, std::min(spacing.y, spacing.z));
  m_voxelScale = smallest > 0.0f ? 1.0f / smallest : 1.0f;
}

void DenseVoxelRenderer::SetCutPlane(int index, const glm::vec4& plane, uint8_t channelMask) {
  if (index < 0 || index >= Constants::max_cut_plane_size) return;
  m_cutPlanes[static_cast<size_t>(index)] = plane;
  // Eight planes share a 32-bit word, four channel bits each: plane 9 has bits 4 to 7 of word 1.
  // The old four bits are cleared before the new ones go in, so channels can be removed as well as
  // added.
  const int word = index / 8;
  const int shift = 4 * (index % 8);
  m_cutPlaneChannels[word] = (m_cutPlaneChannels[word] & ~(0xFu << shift)) |
                             (static_cast<uint32_t>(channelMask & 0xF) << shift);
  if (index + 1 > m_cutPlaneCount) {
    m_cutPlaneCount = index + 1;
  } else if (plane == glm::vec4(0.0f)) {
    m_cutPlaneCount -= 1;
  }
}

// The colour texture is a table of 256 columns, the id's low byte giving the column and its high
// byte the row: id 700 is at column 188, row 2. `rgba` is read as four bytes in memory order,
// which on a little-endian machine puts red in the lowest byte. Without a colour texture the call
// does nothing.
void DenseVoxelRenderer::SetMaskColor(uint16_t id, uint32_t rgba) {
  if (!m_maskColorTexture) return;
  m_maskColorTexture->Bind(7);
  glTexSubImage2D(GL_TEXTURE_2D, 0, id & 255, id >> 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &rgba);
  m_maskColorTexture->Unbind();
}

void DenseVoxelRenderer::SetRoiBox(const glm::vec3& min, const glm::vec3& max, bool reset) {
  if (reset) {
    m_roiTransform = glm::mat4(1.0f);
    m_roiInverseTransform = glm::mat4(1.0f);
    return;
  }
  // Scales first and then moves, so the matrix takes the unit cube to the box: for an x range of 2
  // to 6, 0.5 goes to 4, and the inverse takes 4 back to 0.5. The inverse exists only if `max`
  // differs from `min` on each axis.
  m_roiTransform = glm::scale(glm::translate(glm::mat4(1.0f), min), max - min);
  m_roiInverseTransform = glm::inverse(m_roiTransform);
}

namespace {

bool AllFinite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// Why a brush stroke cannot be painted, or "" when it can.
std::string BrushStrokeProblem(const glm::vec3& position, float radius, const glm::mat4& rotation,
                               bool erase, uint16_t maskID) {
  // The first check that fails gives the reason. Callers set it in the middle of a sentence of
  // their own, hence the small first letter and the missing full stop.
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
    return "its position is not finite";
  if (!std::isfinite(radius) || !(radius > 0.0f)) return "its radius is not above 0";
  if (!AllFinite(rotation)) return "its brush matrix is not finite";
  // An erasing stroke may carry id 0.
  if (!erase && maskID == 0) return "mask id 0 means no mask and cannot be painted";
  return "";
}

}  // namespace

// Records the stroke for a later mask pass. A second call before that pass replaces the first,
// whereas QueueStroke keeps its strokes in order. A refused stroke changes only the error text, so
// one already pending stays as it was.
bool DenseVoxelRenderer::SetBrushStroke(const glm::vec3& position, float radius, bool erase,
                                        int brushType) {
  glm::mat4 rotation = m_cubeRotation;
  // The brush type travels in the last element of the brush matrix, where 1 means a cube. It goes
  // into a copy for the check, so a refusal leaves m_cubeRotation untouched.
  rotation[3][3] = static_cast<float>(brushType);
  const std::string problem = BrushStrokeProblem(position, radius, rotation, erase, m_maskID);
  if (!problem.empty()) {
    m_lastStrokeError = "The mask stroke was refused: " + problem + ".";
    Print(LOG_ERROR, "%s", m_lastStrokeError.c_str());
    return false;
  }
  m_lastStrokeError.clear();
  m_strokePending = true;
  // There is now something to paint, so a probe requested earlier is no longer the frame's whole
  // work.
  m_probeOnlyPending = false;
  m_brushPosition = position;
  m_brushRadius = radius;
  m_erase = erase;
  SetBrushType(static_cast<float>(brushType));
  m_maskChanged = true;
  return true;
}

// Bit 18 of the flags marks a removal and bit 19 a merge; with neither set it is a brush stroke.
// The low 16 bits hold a mask id in all three. ApplyQueuedStrokes reads the same layout, so the
// two have to change together.
bool DenseVoxelRenderer::QueueStroke(const MaskStroke& stroke) {
  const uint32_t k = stroke.flags;
  std::string problem;
  if (k & 0x40000u) {
    if ((k & 0xFFFFu) == 0) problem = "it removes mask id 0";
  } else if (k & 0x80000u) {
    uint32_t fourth = 0;
    // A merge keeps its other id as raw bits in the fourth float. Copying the bytes preserves
    // them, where a conversion from float to integer would give another number.
    std::memcpy(&fourth, &stroke.values[3], 4);
    if ((k & 0xFFFFu) == 0 || (fourth & 0xFFFFu) == 0) problem = "it merges mask id 0";
  } else {
    problem = BrushStrokeProblem(glm::vec3(stroke.values[0], stroke.values[1], stroke.values[2]),
                                 stroke.values[3], stroke.transform, (k >> 17) & 1u,
                                 static_cast<uint16_t>(k & 0xFFFFu));
  }
  if (!problem.empty()) {
    m_lastStrokeError = "A received mask stroke was refused: " + problem + ".";
    Print(LOG_ERROR, "%s", m_lastStrokeError.c_str());
    return false;
  }
  m_strokes.push_back(stroke);
  return true;
}

// Mode 1 looks for the second mask of a merge, mode 2 for a mask to delete, and other modes note
// the id under the pointer as the first of a pair. The answer arrives in RunMaskPass.
void DenseVoxelRenderer::RequestProbe(const glm::vec3& position, float radius, int mode) {
  m_probeRequested = true;
  // The probe runs in the next frame that paints. When nothing else was
  // pending, the probe is the whole of that frame's work: the brush now sits
  // at the probe, and a paint pass after it would write the current id into
  // the voxels under the pointer.
  if (!m_strokePending) m_probeOnlyPending = true;
  m_strokePending = true;
  m_pairProbe = mode == 1;
  m_deleteProbe = mode == 2;
  // RunMaskPass drops a pair probe when a second id is already there, so one left from an earlier
  // merge has to go.
  if (mode == 1) m_secondProbeID = 0;
  m_brushPosition = position;
  m_brushRadius = radius;
}

// A coarse test by bounding boxes: it may keep a brick that the brush just misses, for which
// GetBrushVoxelBox later narrows the work.
bool DenseVoxelRenderer::IsBrickOutsideBrush(const float box[6]) const {
  // While an id operation is pending but not yet active, every brick counts as outside, so the
  // brush paints none.
  if (m_idOperationPending) return true;
  // A removal or merge touches every brick that holds the id, wherever the
  // brush last was (after a reopen it was nowhere).
  if (m_idOperationActive || m_clearMaskID != 0) return false;
  // The box must hold the whole brush: a cube brush is turned by the hand,
  // and a corner of a cube of half-size r reaches r * sqrt(3) along an
  // axis; with the sphere's r * sqrt(2) the bricks its corners reach were
  // left unpainted.
  const bool cube = m_cubeRotation[3][3] == 1.0f;
  const float half = m_brushRadius * (cube ? 1.7320508f : 1.4142135f);
  const glm::vec3 lo = m_brushPosition - glm::vec3(half);
  const glm::vec3 hi = m_brushPosition + glm::vec3(half);
  for (int a = 0; a < 3; ++a) {
    // Strict overlap on all three axes is needed; a brick whose face merely touches the brush's
    // box is outside.
    if (box[3 + a] <= lo[a] || hi[a] <= box[a]) return true;
  }
  return false;
}

// Finds the voxels of a brick that the current edit can change, by running the program's
// arithmetic backwards from the brush to voxel indices. `first` and `last` are both included.
// Where the calculation fails, the answer is the wider one, a whole axis or the whole block,
// because a box too small would leave voxels unpainted. An empty box tells RunMaskPass to dispatch
// nothing.
DenseVoxelRenderer::BrushVoxelBox DenseVoxelRenderer::GetBrushVoxelBox(
    const float nodeBox[6], const float volumeBox[6], const glm::ivec3& imageSize) const {
  // The whole dispatch visits the brick dimensions, and the program leaves
  // alone what lies past the image's edge.
  const glm::ivec3 visited = glm::min(m_brickDimensions, imageSize);
  BrushVoxelBox whole;
  whole.first = glm::ivec3(0);
  whole.last = visited - 1;
  if (whole.IsEmpty()) return BrushVoxelBox{};
  // Id removals and merges are not bounded by the brush.
  if (m_clearMaskID != 0 || m_idOperationActive) return whole;

  // The edit program's point of voxel g on axis a is c0 + c1 (g + 0.5),
  // from the same single-precision uniforms RunMaskPass sets.
  const glm::vec3 vmin = BoxMin(volumeBox);
  const glm::vec3 e = BoxMax(volumeBox) - vmin;
  // The brick as a fraction of the volume: a node from 50 to 100 in a volume from 0 to 200 gives
  // 0.25 and 0.5.
  const glm::vec3 bbMin = (BoxMin(nodeBox) - vmin) / e;
  const glm::vec3 bbMax = (BoxMax(nodeBox) - vmin) / e;
  // `extent` is m_maskScale again, but taken through the reciprocal that the program receives as
  // u_scale. If the x scale is not above 0, all three extents stay 1; the floor of 1e-12 avoids a
  // division by zero on the other axes.
  const glm::vec3 scale = 1.0f / m_maskScale;
  double extent[3] = {1.0, 1.0, 1.0};
  if (scale.x > 0.0f) {
    for (int a = 0; a < 3; ++a) extent[a] = 1.0 / std::max(static_cast<double>(scale[a]), 1e-12);
  }

  // The program turns the offset q from the brush centre into
  // d = S M q (M the brush matrix's upper 3 x 3, S dividing z by the flat
  // stroke's scale) and paints where |d| <= r (sphere) or max |d_i| <= r
  // (cube). So q = (S M)^-1 d, and along axis a the brush reaches
  // r times the length of row a of (S M)^-1: its Euclidean length for the
  // sphere, the sum of its magnitudes for the cube.
  double A[3][3];
  const float flat = m_flatStroke ? m_projectVoxelSize.z : 0.0f;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      A[r][c] = static_cast<double>(m_cubeRotation[c][r]);  // glm is column-major
      if (r == 2 && flat > 0.0f) A[r][c] /= static_cast<double>(flat);
    }
  const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                     A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                     A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  // Without an inverse the brush has no bounded reach that could be computed, so nothing is
  // narrowed.
  if (!std::isfinite(det) || det == 0.0) return whole;
  double inverse[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the next two rows and columns modulo 3 gives each cofactor with its sign already
      // right. For r = c = 0 it is A11 A22 - A12 A21 over the determinant. Rows and columns are
      // exchanged in the lookup, which supplies the transpose that an inverse needs.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (A[r1][c1] * A[r2][c2] - A[r1][c2] * A[r2][c1]) / det;
      if (!std::isfinite(inverse[r][c])) return whole;
    }
  // The root of the sum of squares is an upper limit on how far the matrix can stretch a vector,
  // and so on how far it enlarges a rounding error.
  double normA = 0.0;
  for (const auto& row : A)
    for (double v : row) normA += v * v;
  normA = std::sqrt(normA);

  const bool cube = m_cubeRotation[3][3] == 1.0f;
  const double radius = static_cast<double>(m_brushRadius);
  double c0[3], c1[3], reach[3];
  double magnitude = 0.0;  // of the values the program rounds along the way
  for (int a = 0; a < 3; ++a) {
    // c0 is the brick's low face and c1 the width of a voxel. For fractions 0.25 to 0.5 of an
    // extent of 200 from 0, with 64 voxels, c0 = 50 and c1 = 0.25 * 200 / 64 = 0.78125.
    c0[a] = static_cast<double>(vmin[a]) + static_cast<double>(bbMin[a]) * extent[a];
    c1[a] = (static_cast<double>(bbMax[a]) - static_cast<double>(bbMin[a])) * extent[a] /
            static_cast<double>(imageSize[a]);
    double length = 0.0;
    for (int c = 0; c < 3; ++c)
      length += cube ? std::abs(inverse[a][c]) : inverse[a][c] * inverse[a][c];
    if (!cube) length = std::sqrt(length);
    // For radius 3 an unturned brush reaches 3 on each axis. A cube turned by 45 degrees about z
    // reaches 3 * (0.707 + 0.707), about 4.24, on x and y, while the sphere still reaches 3.
    reach[a] = radius * length;
    magnitude = std::max(magnitude, std::abs(c0[a]) +
                                        std::abs(c1[a]) * static_cast<double>(imageSize[a]) +
                                        std::abs(static_cast<double>(m_brushPosition[a])) +
                                        std::abs(static_cast<double>(vmin[a])));
  }

  BrushVoxelBox box;
  for (int a = 0; a < 3; ++a) {
    // The program rounds p, M q and |d| in single precision: an error of a
    // few units in the last place of the values involved, turned back
    // through (S M)^-1. A margin 100 times that, and a voxel on each side.
    double rowLength = 0.0;
    for (int c = 0; c < 3; ++c) rowLength += inverse[a][c] * inverse[a][c];
    const double margin = 1e-5 * (reach[a] + std::sqrt(rowLength) * normA * (magnitude + radius));
    const double position = static_cast<double>(m_brushPosition[a]);
    const double low = position - reach[a] - margin;
    const double high = position + reach[a] + margin;
    // Solves c0 + c1 (g + 0.5) for g. With c0 = 50 and c1 = 0.78125, a reach from 60 to 70 gives
    // 12.3 and 25.1, which the rounding and the extra voxel below turn into 11 to 27.
    double g0 = (low - c0[a]) / c1[a] - 0.5;
    double g1 = (high - c0[a]) / c1[a] - 0.5;
    // A voxel width of zero or a value that is not a number cannot be solved for; this axis then
    // keeps its full range while the others are still narrowed.
    if (std::isnan(g0) || std::isnan(g1) || !std::isfinite(c1[a]) || c1[a] == 0.0) {
      box.first[a] = 0;
      box.last[a] = visited[a] - 1;
      continue;
    }
    // A negative voxel width turns the order of the ends round.
    if (g1 < g0) std::swap(g0, g1);
    const double first = std::max(0.0, std::floor(g0) - 1.0);
    const double last = std::min(static_cast<double>(visited[a] - 1), std::ceil(g1) + 1.0);
    // Missing the block on one axis means missing it altogether. The test comes before the casts,
    // while the ends are still doubles, so a brush far away cannot overflow an int.
    if (last < first) return BrushVoxelBox{};
    box.first[a] = static_cast<int>(first);
    box.last[a] = static_cast<int>(last);
  }
  return box;
}

// Dispatches the edit program once over the block bound as image 0: to remove m_clearMaskID, to
// merge the pair of ids, to paint or to probe. What it does is read from the members, which
// callers set beforehand. It returns true only when it has answered a probe, whose result is then
// in the members as well.
bool DenseVoxelRenderer::RunMaskPass(int, const float nodeBox[6], const float volumeBox[6],
                                     const float roiBox[6]) {
  std::vector<uint32_t> counts;
  GLuint counters = 0;
  if (m_probeRequested) {
    // One zeroed 32-bit counter for each possible id, 65536 * 4 = 262144 bytes, at storage binding
    // 5.
    counts.assign(65536, 0u);
    glGenBuffers(1, &counters);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 262144, counts.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, counters);
  }
  SB::Shader* p = GetMaskOctreeProgram();
  if (p != nullptr) p->Use();
  SetUInt(p, "u_sampleMode", 0);
  const glm::vec3 vmin = BoxMin(volumeBox);
  const glm::vec3 e = BoxMax(volumeBox) - vmin;
  SetVec3(p, "u_bbMin", (BoxMin(nodeBox) - vmin) / e);
  SetVec3(p, "u_bbMax", (BoxMax(nodeBox) - vmin) / e);
  SetVec3(p, "u_roibbMin", (glm::floor(BoxMin(roiBox)) - vmin) / e);
  SetVec3(p, "u_roibbMax", (BoxMax(roiBox) - vmin) / e);
  SetVec3(p, "u_volumeMin", vmin);
  // A removal needs just its id and the flag, and the brush uniforms keep their earlier values.
  // The other branch has to write u_clear back to 0, or a removal would carry on into the next
  // stroke.
  if (m_clearMaskID != 0) {
    SetInt(p, "u_clear", 1);
    SetUInt(p, "u_maskID", m_clearMaskID);
  } else {
    SetVec3(p, "u_position", m_brushPosition);
    SetVec3(p, "u_scale", 1.0f / m_maskScale);
    SetFloat(p, "u_radius", m_brushRadius);
    SetInt(p, "u_erase", m_erase ? 1 : 0);
    SetInt(p, "u_clear", 0);
    SetInt(p, "u_voxels", 0);
    SetUInt(p, "u_maskID", m_maskID);
    SetMat4(p, "u_roiTransform", m_roiTransform);
    SetMat4(p, "u_iCubeRotation", m_cubeRotation);
    SetFloat(p, "u_flatStrokeScale", m_flatStroke ? m_projectVoxelSize.z : 0.0f);
    SetInt(p, "u_planeSize", m_cutPlaneCount);
    const GLint l = Location(p, "u_planeList[0]");
    if (l != -1) glUniform4fv(l, Constants::max_cut_plane_size, glm::value_ptr(m_cutPlanes[0]));
  }
  SetInt(p, "u_probe", m_probeRequested ? 1 : 0);
  const GLint pair = Location(p, "u_idPair");
  if (pair != -1) {
    if (m_idOperationActive) {
      // The pair is written in every pass, as (0, 0) when no merge is active, because the uniform
      // would otherwise keep the ids of the last merge.
      glUniform2ui(pair, m_firstProbeID, m_secondProbeID);
    } else {
      glUniform2ui(pair, 0, 0);
    }
  }
  // Only the voxels the brush can reach: a software rasteriser pays for
  // every invocation, and a brush touches a small part of most bricks. The
  // program's positions are fractions of the size of the block bound as
  // image 0.
  GLint bound = 0;
  glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &bound);
  GLint level = 0;
  glGetIntegeri_v(GL_IMAGE_BINDING_LEVEL, 0, &level);
  glm::ivec3 imageSize(0);
  if (bound != 0) {
    glGetTextureLevelParameteriv(static_cast<GLuint>(bound), level, GL_TEXTURE_WIDTH, &imageSize.x);
    glGetTextureLevelParameteriv(static_cast<GLuint>(bound), level, GL_TEXTURE_HEIGHT, &imageSize.y);
    glGetTextureLevelParameteriv(static_cast<GLuint>(bound), level, GL_TEXTURE_DEPTH, &imageSize.z);
  }
  const GLint offset = Location(p, "u_voxelOffset");
  BrushVoxelBox reach;
  // Narrowing needs both the offset uniform and the size of the bound image; if either is missing,
  // the dispatch covers the brick dimensions from voxel 0.
  if (offset != -1 && bound != 0) {
    reach = GetBrushVoxelBox(nodeBox, volumeBox, imageSize);
    glUniform3i(offset, reach.first.x, reach.first.y, reach.first.z);
  } else {
    if (offset != -1) glUniform3i(offset, 0, 0, 0);
    reach.first = glm::ivec3(0);
    reach.last = m_brickDimensions - 1;
  }
  if (p != nullptr && p->IsValid() && !reach.IsEmpty()) {
    // The program works in groups of 4 voxels a side, rounded up here: voxels 11 to 27 need (27 -
    // 11 + 4) / 4 = 5 groups, which visit 11 to 30.
    const glm::ivec3 groups = (reach.last - reach.first + 4) / 4;
    glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y),
                      static_cast<GLuint>(groups.z));
  }
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  if (!m_probeRequested) return false;

  // The counters were written by the program, so this barrier has to come before they are read
  // back. The read waits for the GPU to finish, a cost that only probing passes have.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 262144, counts.data());
  const uint16_t found = FindMostCountedMaskID(counts.data());
  if (m_pairProbe) {
    // A pair needs a first id from an earlier plain probe and no second id yet; otherwise the
    // probe is dropped.
    if (m_firstProbeID == 0 || m_secondProbeID != 0) {
      m_pairProbe = false;
    } else {
      m_secondProbeID = found;
      // Nothing under the pointer, or the first mask again: there is nothing to merge.
      if (found == 0 || found == m_firstProbeID) {
        m_pairProbe = false;
      } else {
        if (!m_probeOnlyPass) m_proofLogger->LogMerge(found, m_firstProbeID);
        // The merge is only marked here, because this pass has already been dispatched without it.
        // Proof logging is left out when RunProbePass made the call.
        m_idOperationPending = true;
      }
    }
  } else if (m_deleteProbe) {
    m_deleteProbe = false;
    if (found != 0) {
      if (!m_probeOnlyPass) m_proofLogger->LogDelete(found);
      m_maskChanged = true;
      // From here on passes take the removal branch for this id, until m_clearMaskID is 0 again.
      m_clearMaskID = found;
      m_idOperationPending = true;
    }
  } else {
    m_firstProbeID = found;
  }
  // Lowered after a single dispatch, so a probe is answered from the one block bound for this
  // pass.
  m_probeRequested = false;
  if (m_probeOnlyPending) {
    // An id operation the probe found stays pending on its own.
    m_strokePending = false;
    m_probeOnlyPending = false;
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glDeleteBuffers(1, &counters);
  return true;
}

// Answers a requested probe through RunMaskPass while the state of any id operation is set aside,
// then puts that state back. Without a request it returns false and touches nothing.
bool DenseVoxelRenderer::RunProbePass(const float nodeBox[6], const float volumeBox[6],
                                      const float roiBox[6]) {
  if (!m_probeRequested) return false;
  // The painting branch with the brush as probe: no clear id, and nothing
  // found here starts an id operation.
  const uint16_t savedClear = m_clearMaskID;
  const bool savedActive = m_idOperationActive;
  const bool savedPending = m_idOperationPending;
  const bool deleteProbe = m_deleteProbe;
  const bool pairProbe = m_pairProbe;
  m_clearMaskID = 0;
  m_idOperationActive = false;
  m_probeOnlyPass = true;
  const bool done = RunMaskPass(0, nodeBox, volumeBox, roiBox);
  m_probeOnlyPass = false;
  m_idOperationActive = savedActive;
  m_idOperationPending = savedPending;
  if (pairProbe && m_secondProbeID != 0 && m_secondProbeID != m_firstProbeID) m_pairProbe = true;
  // A delete probe that found a mask has stored its id in m_clearMaskID; putting the saved value
  // back would lose the answer.
  if (!(deleteProbe && m_clearMaskID != 0)) m_clearMaskID = savedClear;
  // A plain probe has named a new first id, so the second id of an older pair no longer belongs to
  // it.
  if (!pairProbe && !deleteProbe) m_secondProbeID = 0;
  return done;
}

// Applies the queue, oldest stroke first, to the preview texture. RunMaskPass takes its parameters
// from the members, so each stroke is loaded into them, and the ids, the erase flag and the flat
// flag of the local brush are put back at the end.
void DenseVoxelRenderer::ApplyQueuedStrokes(const float volumeBox[6], const float roiBox[6]) {
  const uint16_t savedMaskID = m_maskID;
  const bool savedErase = m_erase;
  const uint16_t savedClear = m_clearMaskID;
  const uint16_t savedFirst = m_firstProbeID;
  const uint16_t savedSecond = m_secondProbeID;
  const bool savedActive = m_idOperationActive;
  const bool savedFlat = m_flatStroke;
  // The preview has to have the brick dimensions, since RunMaskPass sizes its dispatch by them. A
  // new size starts from an empty raster.
  if (m_maskPreview.GetSize() != m_brickDimensions) ResetMaskPreview(false);
  if (m_maskPreview.HasTexture()) {
    glBindImageTexture(0, m_maskPreview.GetName(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    m_maskPreview.Bind(6);
  }
  while (!m_strokes.empty()) {
    // A copy rather than a reference, because pop_front destroys the element.
    const MaskStroke stroke = m_strokes.front();
    m_strokes.pop_front();
    m_maskChanged = true;
    const uint32_t k = stroke.flags;
    if (k & 0x40000u) {
      m_clearMaskID = static_cast<uint16_t>(k & 0xFFFF);
    } else {
      m_clearMaskID = 0;
      if (k & 0x80000u) {
        // Unpacks the two ids as QueueStroke checked them: the first from the bits of the fourth
        // value, the second from the flags. RunMaskPass sends them as u_idPair in this order.
        uint32_t fourth = 0;
        std::memcpy(&fourth, &stroke.values[3], 4);
        m_firstProbeID = static_cast<uint16_t>(fourth & 0xFFFF);
        m_secondProbeID = static_cast<uint16_t>(k & 0xFFFF);
        m_idOperationActive = true;
      } else {
        m_brushPosition = glm::vec3(stroke.values[0], stroke.values[1], stroke.values[2]);
        m_brushRadius = stroke.values[3];
        // Bit 17 erases and bit 23, read below, makes the stroke flat. Clearing the active flag
        // keeps a merge earlier in the queue from being repeated with this stroke.
        m_erase = (k >> 17) & 1u;
        m_cubeRotation = stroke.transform;
        m_idOperationActive = false;
        m_flatStroke = (k >> 23) & 1u;
        m_firstProbeID = m_secondProbeID = 0;
        m_maskID = static_cast<uint16_t>(k & 0xFFFF);
      }
    }
    SB::Shader* p = GetMaskOctreeProgram();
    // The uniforms below go to the program in use, and RunMaskPass dispatches this same program,
    // so they still hold there.
    if (p != nullptr) p->Use();
    // Bit 20 has the opposite sense of the uniform: when it is set, u_paintVisible becomes 0.
    SetInt(p, "u_paintVisible", 1 - static_cast<int>((k >> 20) & 1u));
    SetInt(p, "u_editCurrent", static_cast<int>((k >> 16) & 1u));
    if (m_clearMaskID == 0) {
      SetInt(p, "u_considerPlanes", static_cast<int>((k >> 21) & 1u));
      SetInt(p, "u_editPainted", static_cast<int>((k >> 22) & 1u));
    }
    // The volume box also serves as the node box, which makes the brick's fractions 0 and 1: the
    // preview is one block that spans the whole volume.
    RunMaskPass(0, volumeBox, volumeBox, roiBox);
  }
  m_maskID = savedMaskID;
  m_erase = savedErase;
  m_clearMaskID = savedClear;
  m_firstProbeID = savedFirst;
  m_secondProbeID = savedSecond;
  m_idOperationActive = savedActive;
  m_flatStroke = savedFlat;
}

// With `keepRaster` and a raster at hand, uploads that raster again, which drops what strokes have
// changed in the texture since. Otherwise an empty raster of the brick dimensions, at least 1 on
// each axis, takes its place first.
void DenseVoxelRenderer::ResetMaskPreview(bool keepRaster) {
  if (!keepRaster || !m_maskPreviewRaster) {
    m_maskPreviewRaster = std::make_shared<Raster>(
        Raster::ConstructEmpty(Raster::R16, glm::max(m_brickDimensions, glm::ivec3(1))));
  }
  const Raster copy = *m_maskPreviewRaster;
  m_maskPreview.Upload(copy);
  m_maskPreview.Bind(6);
  // Mask values are ids, so they must not be averaged: halfway between ids 2 and 6 lies 4, which
  // is another mask.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  m_maskPreview.Unbind();
}

namespace {

// Asks by name, without binding the texture. If GL rejects the name the size stays 0, and
// RunMaskDilation then leaves the brick out.
glm::ivec3 TextureSize3D(GLuint name) {
  glm::ivec3 size(0);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &size.x);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &size.y);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_DEPTH, &size.z);
  return size;
}

// Where a brick sits on the grid of bricks of its own size: the extent in
// whole fractions of the volume and the cell, so that bricks of one level
// find their neighbours by key.
std::array<int64_t, 6> BrickKey(const float box[6]) {
  std::array<int64_t, 6> key{};
  for (int a = 0; a < 3; ++a) {
    const double extent = static_cast<double>(box[3 + a]) - box[a];
    // A brick from 0.25 to 0.5 has an extent of 0.25 and thus 4 cells along the axis, stored as
    // 4096, and lies in cell 1; its neighbour from 0.5 to 0.75 has the same 4096 and cell 2.
    // Rounding absorbs small float errors in the boxes, which would otherwise keep equal bricks
    // from matching. An axis without extent gives 0 for both.
    const double cells = extent > 0.0 ? 1.0 / extent : 0.0;
    key[static_cast<size_t>(a)] = std::llround(cells * 1024.0);
    key[static_cast<size_t>(3 + a)] = extent > 0.0 ? std::llround(box[a] / extent) : 0;
  }
  return key;
}

}  // namespace

// Serves one dilation request and returns a flag for each brick, in the order of the list, that is
// true where its mask grew. The list and the state are taken over at the start, so a request that
// is refused is not tried again in the next frame. Only state 2 dilates; in any other state the
// gathered bricks are dropped.
std::vector<bool> DenseVoxelRenderer::RunMaskDilation(const float roiBox[6]) {
  std::vector<DilationBrick> bricks = std::move(m_dilationBricks);
  m_dilationBricks.clear();
  const int state = m_dilationState;
  m_dilationState = 0;
  std::vector<bool> changed(bricks.size(), false);
  if (state != 2) return changed;
  // A request the dilation cannot serve ends here, with one line saying why.
  if (bricks.empty()) {
    Print(LOG_WARNING, "Mask dilation skipped: no mask block is loaded");
    return changed;
  }
  if (!std::isfinite(m_dilationThresholds.x) || !std::isfinite(m_dilationThresholds.y)) {
    Print(LOG_WARNING, "Mask dilation skipped: the thresholds (%f, %f) are not numbers",
          m_dilationThresholds.x, m_dilationThresholds.y);
    return changed;
  }
  bool emptyRegion = false;
  for (int a = 0; a < 3; ++a) {
    // Written as a negated comparison so that a bound that is not a number also counts as empty.
    if (!(roiBox[a] < roiBox[3 + a])) emptyRegion = true;
  }
  if (emptyRegion) {
    Print(LOG_WARNING, "Mask dilation skipped: the region of interest is empty");
    return changed;
  }
  SB::Shader* program = GetComputeProgram("Dilate");
  SB::Shader* shellProgram = GetComputeProgram("DilateShells");
  SB::Shader* applyProgram = GetComputeProgram("DilateApply");
  if (program == nullptr || !program->IsValid() || shellProgram == nullptr ||
      !shellProgram->IsValid() || applyProgram == nullptr || !applyProgram->IsValid()) {
    Print(LOG_ERROR, "Mask dilation skipped: the dilation program is not available");
    return changed;
  }

  // Three passes, none of which copies a brick: the outer layer of every
  // brick is kept first (a few percent of its voxels); then, brick after
  // brick, the voxels that grow are listed from the brick's own mask and its
  // neighbours' kept layers, and written. A brick is written only after
  // everything that reads its voxels in place (its own listing pass), so a
  // step grows each mask by one voxel, never by a voxel another brick gained
  // in the same step.
  std::vector<glm::ivec3> voxels(bricks.size());
  std::vector<glm::ivec3> masks(bricks.size());
  // The side of the square in which a brick's face is stored, large enough for the longest side of
  // any brick. It is made even below because two ids share a word: 33 becomes 34.
  int faceSize = 2;
  size_t mostVoxels = 0;
  for (size_t i = 0; i < bricks.size(); ++i) {
    voxels[i] = TextureSize3D(static_cast<GLuint>(bricks[i].texture));
    masks[i] = TextureSize3D(static_cast<GLuint>(bricks[i].maskTexture));
    faceSize = std::max({faceSize, voxels[i].x, voxels[i].y, voxels[i].z});
    const glm::ivec3 v = glm::max(voxels[i], glm::ivec3(0));
    mostVoxels = std::max(mostVoxels, static_cast<size_t>(v.x) * v.y * v.z);
  }
  faceSize += faceSize % 2;
  // Two ids to a word, six faces to a brick.
  const size_t shellWords = static_cast<size_t>(3) * faceSize * faceSize;
  std::map<std::array<int64_t, 6>, size_t> byCell;
  // Should two bricks have the same key, the later one is found.
  for (size_t i = 0; i < bricks.size(); ++i) byCell[BrickKey(bricks[i].box)] = i;

  GLuint buffers[3] = {0, 0, 0};  // counts per brick, kept layers, the list
  glCreateBuffers(3, buffers);
  const std::vector<uint32_t> zeros(bricks.size(), 0u);
  glNamedBufferData(buffers[0], static_cast<GLsizeiptr>(zeros.size() * 4), zeros.data(),
                    GL_DYNAMIC_READ);
  glNamedBufferData(buffers[1], static_cast<GLsizeiptr>(shellWords * bricks.size() * 4), nullptr,
                    GL_DYNAMIC_COPY);
  // Room for two lists of the largest brick's voxels, 8 bytes an entry. At least one entry is
  // allotted, so the buffer is not empty when no brick has a size.
  glNamedBufferData(buffers[2], static_cast<GLsizeiptr>(std::max<size_t>(mostVoxels, 1) * 16),
                    nullptr, GL_DYNAMIC_COPY);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, buffers[0]);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, buffers[1]);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, buffers[2]);
  // Earlier passes may have written the masks through images or uploads; those writes have to be
  // visible before the layers are read.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);

  // A brick takes part if its voxel texture has a size and its mask is at least as large on each
  // axis. Others are passed over, both as bricks to grow and as neighbours.
  const auto usable = [&](size_t i) {
    return glm::all(glm::greaterThan(voxels[i], glm::ivec3(0))) &&
           glm::all(glm::greaterThanEqual(masks[i], voxels[i]));
  };
  shellProgram->Use();
  SetInt(shellProgram, "u_faceSize", faceSize);
  for (size_t i = 0; i < bricks.size(); ++i) {
    if (!usable(i)) continue;
    glBindImageTexture(1, static_cast<GLuint>(bricks[i].maskTexture), 0, GL_TRUE, 0, GL_READ_ONLY,
                       GL_R16UI);
    const GLint size = Location(shellProgram, "u_voxels");
    if (size != -1) glUniform3i(size, voxels[i].x, voxels[i].y, voxels[i].z);
    // Where brick i's layers begin; the neighbour table further down names a brick by this same
    // offset.
    SetUInt(shellProgram, "u_base", static_cast<unsigned>(shellWords * i));
    // Two ids to a word halve the first dimension, and groups are 8 x 8 words: a side of 34 gives
    // (17 + 7) / 8 = 3 by (34 + 7) / 8 = 5 groups for each of the six faces.
    glDispatchCompute(static_cast<GLuint>((faceSize / 2 + 7) / 8),
                      static_cast<GLuint>((faceSize + 7) / 8), 6u);
  }
  // All layers have to be complete before the first listing pass, which may read those of any
  // neighbour.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

  // Brick after brick, each pass also writes the list of the brick before
  // (so one dispatch per brick); the list halves alternate.
  const size_t listHalf = std::max<size_t>(mostVoxels, 1);
  // `previous` is the brick whose list still has to be written, -1 before the first. `listed`
  // counts the bricks that took part, so a skipped brick does not disturb the alternation of the
  // halves.
  long previous = -1;
  size_t listed = 0;
  for (size_t i = 0; i < bricks.size(); ++i) {
    if (!usable(i)) continue;
    // The neighbours of the same size on the same grid.
    GLint neighbours[27];
    const std::array<int64_t, 6> key = BrickKey(bricks[i].box);
    for (int d = 0; d < 27; ++d) {
      neighbours[d] = -1;
      // d walks the 3 x 3 x 3 surroundings with x fastest: 13 is the brick itself, which stays at
      // -1, and 14 is the next brick along x.
      const glm::ivec3 o(d % 3 - 1, (d / 3) % 3 - 1, d / 9 - 1);
      if (o == glm::ivec3(0)) continue;
      std::array<int64_t, 6> near = key;
      for (int a = 0; a < 3; ++a) near[static_cast<size_t>(3 + a)] += o[a];
      // Bricks of another level have other keys and are not found, so across such a border the
      // entry stays -1, as it does at the edge of the loaded bricks.
      const auto found = byCell.find(near);
      if (found == byCell.end() || !usable(found->second) || voxels[found->second] != voxels[i])
        continue;
      neighbours[d] = static_cast<GLint>(shellWords * found->second);
    }
    program->Use();
    SetInt(program, "u_voxels", 0);
    SetVec2(program, "u_thresholds", m_dilationThresholds);
    SetInt(program, "u_channel", std::clamp(m_dilationChannel, 0, 3));
    SetVec3(program, "u_roibbMin", BoxMin(roiBox));
    SetVec3(program, "u_roibbMax", BoxMax(roiBox));
    SetInt(program, "u_faceSize", faceSize);
    const GLint table = Location(program, "u_neighbours");
    if (table != -1) glUniform1iv(table, 27, neighbours);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(bricks[i].texture));
    glBindImageTexture(1, static_cast<GLuint>(bricks[i].maskTexture), 0, GL_TRUE, 0, GL_READ_ONLY,
                       GL_R16UI);
    SetVec3(program, "u_bbMin", BoxMin(bricks[i].box));
    SetVec3(program, "u_bbMax", BoxMax(bricks[i].box));
    SetInt(program, "u_brickIndex", static_cast<int>(i));
    // The list being made and the list being applied lie in opposite halves. The third brick, with
    // `listed` at 2, writes its list to half 0 while the second brick's is applied from half 1.
    SetUInt(program, "u_listBase", static_cast<unsigned>((listed % 2) * listHalf));
    SetInt(program, "u_applyIndex", static_cast<int>(previous));
    SetUInt(program, "u_applyBase", static_cast<unsigned>(((listed + 1) % 2) * listHalf));
    // The preceding brick's mask may be written now that its own listing pass is over. The current
    // brick's mask, on image unit 1, is only read.
    if (previous >= 0)
      glBindImageTexture(0, static_cast<GLuint>(bricks[static_cast<size_t>(previous)].maskTexture),
                         0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
    // Groups of 8 x 8 x 8 voxels (as the program is written).
    const glm::ivec3 groups = (glm::min(voxels[i], masks[i]) + 7) / 8;
    glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y),
                      static_cast<GLuint>(groups.z));
    // The next dispatch reads the list made here, and later steps use the mask written here, so
    // both kinds of write have to be visible first.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    previous = static_cast<long>(i);
    ++listed;
  }
  // The last brick has no successor to write its list, so a pass of its own does it. `listed` has
  // already counted the brick, which is why the half is (listed + 1) % 2: for a single brick
  // `listed` is 1 and the list is in half 0.
  if (previous >= 0) {
    applyProgram->Use();
    SetInt(applyProgram, "u_brickIndex", static_cast<int>(previous));
    SetUInt(applyProgram, "u_listBase", static_cast<unsigned>(((listed + 1) % 2) * listHalf));
    glBindImageTexture(0, static_cast<GLuint>(bricks[static_cast<size_t>(previous)].maskTexture), 0,
                       GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
    glDispatchCompute(8u, 1u, 1u);
  }
  // Covers the three uses that follow: further image access to the masks, sampling them while
  // drawing, and the read of the counts just below.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                  GL_BUFFER_UPDATE_BARRIER_BIT);
  std::vector<uint32_t> counts(bricks.size(), 0u);
  glGetNamedBufferSubData(buffers[0], 0, static_cast<GLsizeiptr>(counts.size() * 4), counts.data());
  for (GLuint unit : {6u, 7u, 8u}) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, unit, 0);
  glDeleteBuffers(3, buffers);
  // Releases the image units so that no mask stays bound for writing after the dilation.
  glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
  glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
  glBindTexture(GL_TEXTURE_3D, 0);
  for (size_t i = 0; i < counts.size(); ++i) changed[i] = counts[i] != 0u;
  return changed;
}

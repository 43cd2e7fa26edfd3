#pragma once
// The bodies of the fuzz targets, shared with the unit tests that replay the
// inputs kept in fuzz/regressions/. Each takes any bytes and must neither
// crash nor allocate beyond what the bytes can justify.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Indexes the bytes as a ZIP archive and opens every member it finds.
void ZipReaderOneInput(const uint8_t* data, size_t size);

// Reads the bytes as binary streams of several value kinds; the first byte
// picks the kind. Stream errors (exceptions) are expected.
void StreamReaderOneInput(const uint8_t* data, size_t size);

// Opens the bytes as a TIFF file (alone and as a list of two) and reads a few
// planes. Refused files raise; that is expected.
void TIFFReaderOneInput(const uint8_t* data, size_t size);

// Decodes the bytes as a BMP file and reads its plane through the reader.
void BMPReaderOneInput(const uint8_t* data, size_t size);

// Parses the bytes as a DICOM file header; an uncompressed image it accepts
// is also opened as a series and a few planes are read.
void DICOMHeaderOneInput(const uint8_t* data, size_t size);

// Parses the bytes as a texture container (no GL) and walks every image the
// parse accepts, reading its first and last byte.
void PVRReaderOneInput(const uint8_t* data, size_t size);

// Opens the bytes as a NRRD file (header text and attached data) and as an
// MRC file, and reads a few planes of what they accept.
void NRRDReaderOneInput(const uint8_t* data, size_t size);
void MRCReaderOneInput(const uint8_t* data, size_t size);

// Parses the bytes as the ND2 library's attributes text and as its metadata
// text (NUL-terminated copies), as the ND2 reader does.
void Nd2JsonOneInput(const uint8_t* data, size_t size);

// Parses the bytes as another participant's user-geometry text into a
// geometry renderer (no GL) and checks that nothing is left pending.
void UserGeometryParseOneInput(const uint8_t* data, size_t size);

// Reads the bytes as a world-state snapshot, and as the tracking graph and
// record vectors that travel in its sections. Stream errors are expected.
void WorldStateSnapshotOneInput(const uint8_t* data, size_t size);
// Applies the bytes as update records to a reset world state.
void ProcessStateOneInput(const uint8_t* data, size_t size);
// Reads the bytes as a narration record.
void NarrationFileOneInput(const uint8_t* data, size_t size);

// Parses the bytes as a model file and builds the node tree of a file it
// accepts, without uploading meshes (no GL), then walks and frees it.
void ModelReaderOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Reads bytes 2.. as marked-up text and lays it out, measures it, packs its
// glyphs into an in-memory atlas and wraps it (no GL) with one real face;
// bytes 0 and 1 pick the size and the wrap width.
void TextLayoutOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Reads the bytes as a render scheme file from memory (no GL: renders and
// options only, no variants are compiled).
void SchemeFileOneInput(const uint8_t* data, size_t size);

// Hands the bytes as JSON text to RenderSchemes::Deserialize over renders
// read from a small scheme (without variants). Refusals are expected.
void RenderSettingsJsonOneInput(const uint8_t* data, size_t size);

// A volume project's view settings as the session holds them: one byte
// (bit 0: the attached project's items), then the session's JSON object.
void SharedSettingsOneInput(const uint8_t* data, size_t size);

// Splits the bytes into a mask octree file and its index backup (a
// little-endian uint32 length of the first, then both) for a project of
// 8^3 bricks, K = 8, h = 1, one frame; opens the file and, when it is
// broken, recovers it from the backup. Returns the outcome (0 healthy,
// 1 missing, 2 broken and recovered, 3 broken and not recovered, 4 foreign,
// 5 failed).
int MaskFileOneInput(const uint8_t* data, size_t size);

// Decodes the bytes as a surface mesh's geometry file and, when accepted,
// reads every vertex and index it holds.
void MeshGeometryOneInput(const uint8_t* data, size_t size);
// A stored mesh record (first byte even) or material record (odd) read by
// the store's decoder and decoded into a surface mesh.
void MeshRecordOneInput(const uint8_t* data, size_t size);
// The binary FBX reader over arbitrary bytes.
void MeshFbxOneInput(const uint8_t* data, size_t size);
// The NG reader over arbitrary bytes (as a file, against a closed store).
void MeshNgOneInput(const uint8_t* data, size_t size);
// tinygltf's binary parse, then our accessor layer over every first
// primitive's indices, positions, coordinates and colours.
void MeshGlbOneInput(const uint8_t* data, size_t size);
// The OBJ reader with its material library: the bytes up to the first line
// "#mtl" are the model "m.obj", the rest (when there is the line) its
// material library "m.mtl" beside it, read against a closed store.
void MeshObjOneInput(const uint8_t* data, size_t size);
// The separator line of MeshObjOneInput's inputs.
inline constexpr const char* kObjMaterialSeparator = "\n#mtl\n";
// The STEP reader (Open CASCADE's, then our tessellation) over arbitrary
// bytes as a ".step" file, against a closed store.
void MeshStepOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Parses the bytes as XML and builds, lays out and clones a widget tree from
// every top-level element (GUILoader::ParseElement).
void GUIDocumentOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Reads the bytes as a mask settings file. Whatever is accepted must hold
// ids 1 to 65535 only and survive a write and a second read unchanged.
void MaskSettingsCSVOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Reads the bytes as a MouseLight project file. What is accepted must name a
// pyramid the tables hold and a plain block file name. Returns 1 when
// accepted, 0 when refused.
int MouseLightJsonOneInput(const uint8_t* data, size_t size);

// Writes the bytes as the mask octree file of a foreign layout of 8^3
// bricks (K = 8, h = 1, one frame) and lists its mask ids through the "INDX"
// trailer and the index table. What is listed must be ascending, distinct
// and non-zero. Returns the number of ids.
int MaskIndexOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Imports the bytes as counting points into a temporary store of the
// process: format 0 CSV, 1 JSON, 2 a Vaa3D marker list. A refused file must
// leave the stored points as they were, an accepted one store as many points
// as the manager counts (otherwise the process aborts).
int CountingImportOneInput(int format, const uint8_t* data, size_t size);

// Reads the bytes as a multivariate CSV text (with a header row when the
// first byte is odd, the rest being the text). An accepted table must give
// the same record through the one-pass encoder and through its columns, and
// that record must decode to the same rows, renumbered in key text order.
void MVDTableCSVOneInput(const uint8_t* data, size_t size);
// Decodes the bytes as a stored multivariate table record. A table that
// decodes must be stored and read back with the same rows, renumbered in
// key text order; a refusal is the stream error only.
void MVDTableRecordOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Imports the bytes as a measurement JSON document into a temporary store
// of the process that holds measurements already. A refused document must
// leave every key and value of the store as it was, an accepted one must
// load back with as many measurements and angles as it counts (otherwise
// the process aborts).
int MeasuringJSONImportOneInput(const uint8_t* data, size_t size);

// Reads the bytes as one measurement CSV line and as a whole CSV text. What
// is accepted must be finite points, three numbers each, and the text's
// measurements must be its lines' (otherwise the process aborts).
int MeasuringCSVLineOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// Kind 0: imports the bytes as a label-name file into a temporary store that
// holds two names; a refused file must leave every key and value as it was,
// an accepted one must load back with names that are whole, fit the keys and
// are there once. Kinds 1 to 3: reads the bytes as a placed-label record of
// that generation (what is read must encode back to itself), then stores
// them as such a record and loads: a failed load must leave the store as it
// was, a load must show only labels whose text is a name (otherwise the
// process aborts).
int LabelOneInput(int kind, const uint8_t* data, size_t size);
// Stores the bytes as one decoration record (kind 0 an arrow under
// "arrowDecorations::", 1 a box under "boxDecorations::", 2 an older arrow
// under "arrows::") in a temporary store of the process and loads it. A
// refused load must leave the manager's lists as they were; a record of the
// full size must load (otherwise the process aborts).
int DecorationRecordOneInput(int kind, const uint8_t* data, size_t size);

// Decodes the bytes as a "drawings" blob. A blob that decodes must hold
// only finite nodes and encode back to bytes that decode to the same
// drawing (otherwise the process aborts).
int DrawingBlobOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

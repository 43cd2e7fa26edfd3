#!/usr/bin/env bash
# Builds the libFuzzer targets in BUILD_DIR and runs each for SECONDS from its
# seeds and kept regressions. Every target runs even when an earlier one
# finds a crash; the script then ends with status 1 and names the targets
# whose inputs crashed (the inputs are in BUILD_DIR as <name>-crash-...).
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS JOBS
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:?seconds per target}
jobs=${3:-$(nproc)}

# target | name of its corpus and regression folders | extra options | more input folders
# (-detect_leaks=0 where memory kept on purpose, the voice manager's texts of
# its run or the STEP kernel's own tables, would make the leak check after
# every input scan the whole heap and take it for a leak)
targets=(
  "ZipReaderFuzz|zip||"
  "StreamReaderFuzz|stream||"
  "TIFFReaderFuzz|tiff||"
  "BMPReaderFuzz|bmp||"
  "CZIReaderFuzz|czi||"
  "LIFReaderFuzz|lif||"
  "Nd2JsonFuzz|nd2||"
  "DICOMHeaderFuzz|dicom|-dict=fuzz/dicom.dict|tests/Foundation/Voxels/Medical/fuzz-regressions"
  "PVRReaderFuzz|pvr||"
  "NRRDReaderFuzz|nrrd||"
  "MRCReaderFuzz|mrc||"
  "UserGeometryFuzz|usergeometry||"
  "WorldStateSnapshotFuzz|worldstate||"
  "ProcessStateFuzz|processstate||"
  "NarrationFileFuzz|narration||"
  "NarrationPacketsFuzz|narration-packets||fuzz/seeds/narration"
  "ZarrMetadataFuzz|zarr-meta||"
  "ZarrChunkFuzz|zarr-chunk||"
  "ModelReaderFuzz|model||"
  "TextLayoutFuzz|text|-max_len=65536|"
  "SchemeFileFuzz|scheme||"
  "RenderSettingsJsonFuzz|renderjson||"
  "BossDBAnswerFuzz|bossdb||"
  "ZarrCacheInfoFuzz|zarr-cache-info||"
  "MaskFileFuzz|maskfile||"
  "MeshGeometryFuzz|mesh-geometry||"
  "MeshRecordFuzz|mesh-record||"
  "MeshFbxFuzz|mesh-fbx||/usr/share/assimp/models/FBX"
  "MeshNgFuzz|mesh-ng||"
  "MeshGlbFuzz|mesh-glb||/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary"
  "MeshObjFuzz|mesh-obj||/usr/share/assimp/models/OBJ"
  "MeshStepFuzz|mesh-step|-detect_leaks=0|"
  "GUIDocumentFuzz|gui||resources/gui"
  "MaskSettingsCSVFuzz|mask-csv||"
  "MouseLightJsonFuzz|mouselight-json||"
  "MaskIndexFuzz|mask-index||"
  "SharedSettingsFuzz|shared-settings||"
  "SplashImageFuzz|splash||"
  "MolecularPDBTextFuzz|pdb||"
  "MolecularCIFTextFuzz|cif||"
  "MolecularMMCIFTextFuzz|mmcif||"
  "MolecularStructureBytesFuzz|structure-bytes||"
  "BDeltaPatchFuzz|bdelta-patch||"
  "BDeltaRoundTripFuzz|bdelta-roundtrip|-max_len=4096|"
  "PacketPrefixFuzz|packet-prefix||"
  "ClientReceiveFuzz|client-receive||"
  "ServerReceiveFuzz|server-receive||"
  "SWCParserFuzz|swc||"
  "SWCImportFuzz|swc-import||"
  "CountingCSVImportFuzz|counting-csv||"
  "CountingJSONImportFuzz|counting-json||"
  "CountingVaa3DImportFuzz|counting-vaa3d||"
  "MeasuringJSONImportFuzz|measuring-json||"
  "MeasuringCSVLineFuzz|measuring-csv||"
  "MVDTableCSVFuzz|mvd-csv||"
  "MVDTableRecordFuzz|mvd-record||"
  "ControllerConstantsFuzz|controller-constants||"
  "TransferFunctionPresetsFuzz|tf-presets||"
  "LibraryThumbnailFuzz|library-thumbnail||"
  "LibraryIndexFuzz|library-index||"
  "PresentationBundleFuzz|presentation-bundle||"
  "LineageGraphFuzz|lineage-graph||"
  "LineageCSVLineFuzz|lineage-csv||"
  "LabelNamesImportFuzz|label-names||"
  "LabelGeneration1RecordFuzz|label-gen1||"
  "LabelGeneration2RecordFuzz|label-gen2||"
  "LabelGeneration3RecordFuzz|label-gen3||"
  "DecorationArrowFuzz|decoration-arrow||"
  "DecorationBoxFuzz|decoration-box||"
  "DecorationOlderArrowFuzz|decoration-older-arrow||"
  "DrawingBlobFuzz|drawing-blob||"
  "SmallLibraryJsonFuzz|small-library-json||"
  "SmallLibraryRecordFuzz|small-library-record||"
  "LandmarkPointRecordFuzz|landmark-point||"
  "LandmarkPatchRecordFuzz|landmark-patch||"
  "PresentationBodyFuzz|presentation-body||"
  "LearningModuleFileFuzz|learning-module||"
  "CachedLoginFuzz|cached-login||"
  "AvatarModelFuzz|avatar-model||/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary"
  "LandmarkCSVFuzz|landmark-csv||"
  "VoiceCommandFuzz|voice-commands|-detect_leaks=0|"
  "IndexedLibraryFuzz|indexed-library||"
  "SlideShowImportFuzz|slide-show||"
  "EC2AnswerFuzz|ec2-answer||"
  "LaunchLinkFuzz|launch-link||"
  "PullAnswerFuzz|pull-answer||"
  "CardRecordBinaryFuzz|card-binary||"
  "CardRecordJsonFuzz|card-json||"
  "NotebookImportFuzz|notebook-import||"
  "ClassroomFileListFuzz|classroom-list||"
  "IPCRequestFuzz|ipc-request||"
  "IPCCommandFuzz|ipc-command||fuzz/seeds/ipc-request"
  "ShaderSettingsFileFuzz|shader-settings-file||"
  "SlideAnswerFuzz|slide-answer||"
)

names=()
for entry in "${targets[@]}"; do names+=("${entry%%|*}"); done
cmake --build "$build" -j "$jobs" --target "${names[@]}" || exit 1

# Undefined behaviour is a fault like a crash: without this UBSan reports it
# and the run goes on, ending as a success with the input lost.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for entry in "${targets[@]}"; do
  IFS='|' read -r target name options more <<<"$entry"
  # Git keeps no empty folder: a fresh clone lacks the regression folders of
  # targets that never crashed, and the seed folders of targets that start
  # from nothing, and libFuzzer refuses a missing input folder.
  mkdir -p "$build/corpus/$name" "fuzz/seeds/$name" "fuzz/regressions/$name"
  inputs=("$build/corpus/$name" "fuzz/seeds/$name" "fuzz/regressions/$name")
  [ -n "$more" ] && inputs+=("$more")
  for folder in "${inputs[@]}"; do
    if [ ! -d "$folder" ]; then
      echo "fuzz: $target: input folder $folder is missing" >&2
      failed+=("$target")
      continue 2
    fi
  done
  echo "== $target ($seconds s)"
  # shellcheck disable=SC2086
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=1024 $options \
      -artifact_prefix="$build/$name-" "${inputs[@]}"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran for $seconds s without a crash"

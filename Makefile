# Top-level entry points. `make demo` and `make test` each install what is
# missing, configure, build and run; the build folder is build/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo test test-long test-tsan bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

# GL tests need a display: the suite runs under a virtual X server. Tests
# labelled "long" (heavy work, e.g. hashing more than 512 MiB) are left
# out here and run by test-long.
XVFB_RUN = xvfb-run -a -s "-screen 0 1280x1024x24"

test: build
	@cd $(BUILD_DIR) && $(XVFB_RUN) ctest --output-on-failure -j $(JOBS) --timeout 600 -LE long

test-long: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 1800 -L long

# The same tests built and run under ThreadSanitizer, in a build folder of their own.
# scripts/tsan-suppressions.txt names the races it must not report: only ones
# wholly inside system libraries built without it.
test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan-suppressions.txt" $(XVFB_RUN) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE long

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*; do if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$b"; "$$b"; fi; done

# libFuzzer targets (clang, AddressSanitizer) in a build folder of their own;
# each runs FUZZ_SECONDS from the seeds and the kept regressions. Inputs that
# crash land in build-fuzz/ and belong in fuzz/regressions/.
FUZZ_SECONDS ?= 120
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target ZipReaderFuzz StreamReaderFuzz TIFFReaderFuzz BMPReaderFuzz DICOMHeaderFuzz PVRReaderFuzz NRRDReaderFuzz MRCReaderFuzz CZIReaderFuzz LIFReaderFuzz Nd2JsonFuzz UserGeometryFuzz WorldStateSnapshotFuzz ModelReaderFuzz TextLayoutFuzz SchemeFileFuzz RenderSettingsJsonFuzz MaskFileFuzz BossDBAnswerFuzz GUIDocumentFuzz
	@for t in zip stream tiff bmp dicom pvr nrrd mrc czi lif nd2 usergeometry worldstate model text scheme renderjson maskfile bossdb; do mkdir -p build-fuzz/corpus/$$t; done
	@mkdir -p fuzz/regressions/usergeometry fuzz/regressions/worldstate fuzz/regressions/maskfile

	@build-fuzz/fuzz/ZipReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/zip- build-fuzz/corpus/zip fuzz/seeds/zip fuzz/regressions/zip
	@build-fuzz/fuzz/StreamReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/stream- build-fuzz/corpus/stream fuzz/seeds/stream fuzz/regressions/stream
	@build-fuzz/fuzz/TIFFReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/tiff- build-fuzz/corpus/tiff fuzz/seeds/tiff fuzz/regressions/tiff
	@build-fuzz/fuzz/BMPReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/bmp- build-fuzz/corpus/bmp fuzz/seeds/bmp fuzz/regressions/bmp
	@build-fuzz/fuzz/CZIReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/czi- build-fuzz/corpus/czi fuzz/seeds/czi fuzz/regressions/czi
	@build-fuzz/fuzz/LIFReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/lif- build-fuzz/corpus/lif fuzz/seeds/lif fuzz/regressions/lif
	@build-fuzz/fuzz/Nd2JsonFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/nd2- build-fuzz/corpus/nd2 fuzz/seeds/nd2 fuzz/regressions/nd2
	@build-fuzz/fuzz/DICOMHeaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -dict=fuzz/dicom.dict -artifact_prefix=build-fuzz/dicom- build-fuzz/corpus/dicom fuzz/seeds/dicom tests/Foundation/Voxels/Medical/fuzz-regressions
	@build-fuzz/fuzz/PVRReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/pvr- build-fuzz/corpus/pvr fuzz/seeds/pvr fuzz/regressions/pvr
	@build-fuzz/fuzz/NRRDReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/nrrd- build-fuzz/corpus/nrrd fuzz/seeds/nrrd fuzz/regressions/nrrd
	@build-fuzz/fuzz/MRCReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/mrc- build-fuzz/corpus/mrc fuzz/seeds/mrc fuzz/regressions/mrc
	@build-fuzz/fuzz/UserGeometryFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/usergeometry- build-fuzz/corpus/usergeometry fuzz/seeds/usergeometry fuzz/regressions/usergeometry
	@build-fuzz/fuzz/WorldStateSnapshotFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/worldstate- build-fuzz/corpus/worldstate fuzz/seeds/worldstate fuzz/regressions/worldstate
	@cmake --build build-fuzz -j $(JOBS) --target ZarrMetadataFuzz ZarrChunkFuzz
	@for t in zarr-meta zarr-chunk; do mkdir -p build-fuzz/corpus/$$t fuzz/regressions/$$t; done
	@build-fuzz/fuzz/ZarrMetadataFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/zarr-meta- build-fuzz/corpus/zarr-meta fuzz/seeds/zarr-meta fuzz/regressions/zarr-meta
	@build-fuzz/fuzz/ZarrChunkFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/zarr-chunk- build-fuzz/corpus/zarr-chunk fuzz/seeds/zarr-chunk fuzz/regressions/zarr-chunk
	@build-fuzz/fuzz/ModelReaderFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/model- build-fuzz/corpus/model fuzz/seeds/model fuzz/regressions/model
	@build-fuzz/fuzz/TextLayoutFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -max_len=65536 -artifact_prefix=build-fuzz/text- build-fuzz/corpus/text fuzz/seeds/text fuzz/regressions/text
	@build-fuzz/fuzz/SchemeFileFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/scheme- build-fuzz/corpus/scheme fuzz/seeds/scheme
	@build-fuzz/fuzz/RenderSettingsJsonFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/renderjson- build-fuzz/corpus/renderjson fuzz/seeds/renderjson
	@mkdir -p fuzz/regressions/bossdb
	@build-fuzz/fuzz/BossDBAnswerFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/bossdb- build-fuzz/corpus/bossdb fuzz/seeds/bossdb fuzz/regressions/bossdb
	@cmake --build build-fuzz -j $(JOBS) --target ZarrCacheInfoFuzz
	@mkdir -p build-fuzz/corpus/zarr-cache-info fuzz/regressions/zarr-cache-info
	@build-fuzz/fuzz/ZarrCacheInfoFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/zarr-cache-info- build-fuzz/corpus/zarr-cache-info fuzz/seeds/zarr-cache-info fuzz/regressions/zarr-cache-info
	@build-fuzz/fuzz/MaskFileFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/maskfile- build-fuzz/corpus/maskfile fuzz/seeds/maskfile fuzz/regressions/maskfile
	@mkdir -p build-fuzz/corpus/gui fuzz/regressions/gui
	@build-fuzz/fuzz/GUIDocumentFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/gui- build-fuzz/corpus/gui fuzz/seeds/gui resources/gui fuzz/regressions/gui
	@cmake --build build-fuzz -j $(JOBS) --target MaskSettingsCSVFuzz
	@mkdir -p build-fuzz/corpus/mask-csv fuzz/regressions/mask-csv
	@build-fuzz/fuzz/MaskSettingsCSVFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/mask-csv- build-fuzz/corpus/mask-csv fuzz/seeds/mask-csv fuzz/regressions/mask-csv
	@cmake --build build-fuzz -j $(JOBS) --target MouseLightJsonFuzz MaskIndexFuzz
	@for t in mouselight-json mask-index; do mkdir -p build-fuzz/corpus/$$t fuzz/regressions/$$t; done
	@build-fuzz/fuzz/MouseLightJsonFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/mouselight-json- build-fuzz/corpus/mouselight-json fuzz/seeds/mouselight-json fuzz/regressions/mouselight-json
	@build-fuzz/fuzz/MaskIndexFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/mask-index- build-fuzz/corpus/mask-index fuzz/seeds/mask-index fuzz/regressions/mask-index
	@cmake --build build-fuzz -j $(JOBS) --target SharedSettingsFuzz
	@mkdir -p build-fuzz/corpus/shared-settings fuzz/regressions/shared-settings
	@build-fuzz/fuzz/SharedSettingsFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/shared-settings- build-fuzz/corpus/shared-settings fuzz/seeds/shared-settings fuzz/regressions/shared-settings
	@cmake --build build-fuzz -j $(JOBS) --target SplashImageFuzz
	@mkdir -p build-fuzz/corpus/splash fuzz/regressions/splash
	@build-fuzz/fuzz/SplashImageFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -artifact_prefix=build-fuzz/splash- build-fuzz/corpus/splash fuzz/seeds/splash fuzz/regressions/splash

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) build-tsan build-bench build-fuzz

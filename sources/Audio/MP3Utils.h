#pragma once
// Audio file editing and conversion over FFmpeg: every operation decodes a
// file, sends its frames through a filter graph built from text and encodes
// the graph's output into a new file.
//
// Stateless; every function may be called from any thread, each call on its
// own files. Whoever opens a context closes it with the matching Close call.
//
// Filter texts are refused unless every filter in them is one of the audio
// filters below, so a text can never name a filter that opens files.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

class MP3Utils {
 public:
  static bool OpenInputFile(const char* path, AVFormatContext** input, AVCodecContext** decoder);
  // A new 48000 Hz mono 16-bit file in the container its name selects.
  static bool OpenOutputFile(const char* path, AVFormatContext** output, AVCodecContext** encoder);
  // A new file encoded like the decoder's input (codec, rate, format, layout).
  static bool OpenOutputFileLikeInputFile(const char* path, AVFormatContext** output,
                                          AVCodecContext** encoder, AVFormatContext* input,
                                          AVCodecContext* decoder);
  static void CloseInputFile(AVFormatContext** input, AVCodecContext** decoder);
  // Drains the encoder, finishes and closes the file; false when any of that
  // failed (the file is then not complete).
  static bool CloseOutputFile(AVFormatContext** output, AVCodecContext** encoder);

  // Builds "abuffer=...[in0],...[in0]...<description>,abuffersink" for n
  // decoders. False (logged) for a text naming a filter not allowed here.
  static bool CreateFilterGraph(AVFilterGraph** graph, int n, AVFilterContext** sources,
                                AVCodecContext** decoders, AVFilterContext** sink,
                                const char* description);
  // True when every filter named in the text is one of the allowed ones.
  static bool IsAllowedFilterText(const std::string& text);

  static bool EncodeWriteFrame(AVFormatContext* output, AVCodecContext* encoder, AVFrame* frame,
                               int streamIndex);
  static bool FilterEncodeWriteFrame(AVFilterContext* source, AVFilterContext* sink,
                                     AVFormatContext* output, AVCodecContext* encoder,
                                     AVFrame* frame, int streamIndex);
  static int GetAudioStreamIndex(AVFormatContext* context);

  // With an empty output the input is replaced, only once the new file is
  // complete.
  static bool FilterAudio(const std::string& input, const char* description,
                          const std::string& output = "");
  static bool TrimAudioFile(const std::string& input, float start, float end,
                            const std::string& output = "");
  static bool TrimAndDelayAudioFile(const std::string& input, float start, float end, float delay,
                                    const std::string& output = "");
  static bool CombineAudioFiles(const std::string& first, const std::string& second,
                                const std::string& output, float firstWeight = 1.0f,
                                float secondWeight = 1.0f);
  // (start time of the last frame in seconds, mean absolute sample of each
  // group of samplesPerValue samples at 12000 Hz mono).
  static std::pair<float, std::vector<uint16_t>> GetAudioMagnitudes(
      const std::string& path, int const samplesPerValue = 300);
  static SB::FileHandle ConvertMemoryFileToMP3(const SB::FileHandle& file);
  static SB::FileHandle ConvertMemoryFileToWAV(const SB::FileHandle& file);

  // The filter texts the edits use.
  static std::string TrimDescription(float start, float end);
  static std::string TrimAndDelayDescription(float start, float end, float delay);
  static std::string MixDescription(float firstWeight, float secondWeight);
};

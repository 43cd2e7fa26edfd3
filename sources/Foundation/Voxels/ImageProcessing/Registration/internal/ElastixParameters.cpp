/*
 * Builds the texts of the three elastix parameter files that a registration runs in turn: a
 * translation, then an affine transform, then a B-spline deformation. Each text is a shared block
 * of settings followed by the lines of its own stage. The caller relies on this content: it takes
 * the number of the final result image from the length of the list, and its .nii ending from the
 * shared result format.
 */
#include "Foundation/Voxels/ImageProcessing/Registration/internal/ElastixParameters.h"

namespace ElastixParameters {

namespace {

// What every default map holds.
const char* const kElastixCommon = R"((FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 3)
(MovingImageDimension 3)
(UseDirectionCosines "true")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Interpolator "LinearInterpolator")
(Optimizer "AdaptiveStochasticGradientDescent")
(Resampler "DefaultResampler")
(ResampleInterpolator "FinalBSplineInterpolator")
(FinalBSplineInterpolationOrder 3)
(NumberOfResolutions 4)
(WriteIterationInfo "false")
(ImageSampler "RandomCoordinate")
(NumberOfSpatialSamples 2048)
(CheckNumberOfSamples "true")
(MaximumNumberOfSamplingAttempts 8)
(NewSamplesEveryIteration "true")
(NumberOfSamplesForExactGradient 4096)
(DefaultPixelValue 0.0)
(AutomaticParameterEstimation "true")
(MaximumNumberOfIterations 256)
(WriteResultImage "true")
(ResultImageFormat "nii")
(ResultImagePixelType "float")
)";

std::string ElastixJoin(const char* common, const char* specific) {
  // The shared block ends with a line break, so the first setting of the stage starts on a line of
  // its own.
  std::string text(common);
  text.append(specific);
  return text;
}

}  // namespace

const std::vector<std::string>& DefaultParameterFiles() {
  // Built once, on the first call, with an initialisation that C++ makes thread-safe; the returned
  // reference stays valid until the program ends.
  static const std::vector<std::string> files = {
      ElastixJoin(kElastixCommon, R"((Registration "MultiResolutionRegistration")
(Transform "TranslationTransform")
(Metric "AdvancedMattesMutualInformation")
)"),
      ElastixJoin(kElastixCommon, R"((Registration "MultiResolutionRegistration")
(Transform "AffineTransform")
(Metric "AdvancedMattesMutualInformation")
)"),
      ElastixJoin(kElastixCommon, R"((Registration "MultiMetricMultiResolutionRegistration")
(Transform "BSplineTransform")
(Metric "AdvancedMattesMutualInformation" "TransformBendingEnergyPenalty")
(Metric0Weight 1.0)
(Metric1Weight 1.0)
(FinalGridSpacingInPhysicalUnits 10.0)
)"),
  };
  return files;
}

}  // namespace ElastixParameters

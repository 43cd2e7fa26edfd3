#!/usr/bin/python3
"""A stand-in for the elastix executable where only the program around the
registration is tested: it writes the moving image unchanged as the result
of the last parameter file ("result.<n-1>.nii", float), as elastix does."""

import sys

import nibabel
import numpy as np


def read_mha(path):
    with open(path, "rb") as f:
        header = {}
        while True:
            line = f.readline().decode("ascii").strip()
            key, _, value = line.partition(" = ")
            header[key] = value
            if key == "ElementDataFile":
                break
        assert header["ElementType"] == "MET_FLOAT" and header["ElementDataFile"] == "LOCAL"
        size = [int(v) for v in header["DimSize"].split()]
        data = np.frombuffer(f.read(), dtype="<f4")
    return data.reshape(size[::-1])


def main(argv):
    args = dict(zip(argv[0::2], argv[1::2]))
    parameters = [v for k, v in zip(argv[0::2], argv[1::2]) if k == "-p"]
    moving = read_mha(args["-m"])
    image = nibabel.Nifti1Image(np.ascontiguousarray(moving.transpose(2, 1, 0)), np.eye(4))
    image.to_filename("%s/result.%d.nii" % (args["-out"], len(parameters) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

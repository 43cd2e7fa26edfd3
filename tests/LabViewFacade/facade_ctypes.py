#!/usr/bin/python3
"""Drives the engine through the facade's exported functions with ctypes,
by their C++ linker names, as a laboratory program would.

facade_ctypes.py LIBRARY WORKDIR: writes a 100 x 100 x 50 PNG series under
WORKDIR, creates and opens a project from it, places the crosshair and
prints one line 'RESULT {json}'. Run from the build's tests folder (the
engine's resources).
"""
import ctypes
import json
import os
import sys

import numpy
from PIL import Image


def main():
    library, work = sys.argv[1], sys.argv[2]
    engine = ctypes.CDLL(library)

    def export(name, result, *arguments):
        function = getattr(engine, name)
        function.restype = result
        function.argtypes = list(arguments)
        return function

    init = export("_Z18LabViewFacade_Initv", None)
    update = export("_Z20LabViewFacade_Updatev", None)
    terminate = export("_Z23LabViewFacade_Terminatev", None)
    create = export("_Z27LabViewFacade_CreateProjectPKcS0_S0_b", ctypes.c_bool, ctypes.c_char_p,
                    ctypes.c_char_p, ctypes.c_char_p, ctypes.c_bool)
    open_project = export("_Z25LabViewFacade_OpenProjectPKc", None, ctypes.c_char_p)
    set_crosshair = export("_Z26LabViewFacade_SetCrosshairiiib", None, ctypes.c_int, ctypes.c_int,
                           ctypes.c_int, ctypes.c_bool)
    get = [export("_Z35LabViewFacade_GetCrosshairPosition%sv" % axis, ctypes.c_int)
           for axis in "XYZ"]
    set_roi = export("_Z20LabViewFacade_SetROIiiiiii", None, *([ctypes.c_int] * 6))
    closing = export("_Z28LabViewFacade_IsGoingToClosev", ctypes.c_bool)

    series = os.path.join(work, "series")
    os.makedirs(series, exist_ok=True)
    rng = numpy.random.default_rng(3)
    for i in range(1, 51):
        plane = rng.integers(0, 255, size=(100, 100), dtype=numpy.uint8)
        Image.fromarray(plane, mode="L").save(os.path.join(series, "stage_%d.png" % i))
    projects = os.path.join(work, "projects")
    os.makedirs(projects, exist_ok=True)

    init()
    result = {}
    result["created"] = bool(create(b"FromPython", projects.encode(),
                                    os.path.join(series, "stage_1.png").encode(), False))
    result["before"] = [g() for g in get]
    open_project(os.path.join(projects, "FromPython", "FromPython.vlg").encode())
    # The project appears within some frames; until then the crosshair
    # calls do nothing and the getters answer 0.
    for _ in range(3000):
        update()
        set_crosshair(3, 4, 5, True)
        if get[0]() == 3:
            break
    result["placed"] = [g() for g in get]
    set_crosshair(50, 50, 25, False)
    result["centre"] = [g() for g in get]
    set_roi(10, 20, 5, 0, 0, 0)
    update()
    if closing():
        result["closing"] = True
    terminate()
    print("RESULT " + json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

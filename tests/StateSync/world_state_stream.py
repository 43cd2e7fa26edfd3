#!/usr/bin/env python3
"""An independent reader and writer of the shared world state's stream form,
written from the published field tables (record groups, section table and
section value layouts), not from the engine's headers.

  decode FILE             print every field of one world-state stream, one
                          "name=value" line each
  write-v20 FILE          write a world state of record version 20 whose
                          fields all hold recognisable values
  write-narration-v4 FILE write a format-4 narration record with two index
                          entries and one thumbnail
  write-narration-v1 FILE write a format-1 narration record whose stream has
                          one packet (the opened project "py.vlp" at 0 s)
  write-narration-v3 FILE write a format-3 narration record: the same stream,
                          a WAV-headed audio track and one old-form index
                          entry at -1 s
"""
import struct
import sys

U = 32


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize('<' + fmt)
        if self.pos + size > len(self.data):
            raise EOFError('short stream at byte %d' % self.pos)
        values = struct.unpack_from('<' + fmt, self.data, self.pos)
        self.pos += size
        return values

    def one(self, fmt):
        return self.take(fmt)[0]

    def string(self):
        n = self.one('i')
        raw = self.take('%ds' % n)[0]
        return raw.decode('utf-8', 'replace')

    def blob(self):
        n = self.one('Q')
        return self.take('%ds' % n)[0]


# Record stream groups: (since version, [(name, struct format)]).
GROUPS = [
    (0, [('StateVersion', 'I'), ('UserCount', 'I'), ('ProjectTransformation', '16f'),
         ('AttachedProjectTransformation', '16f'), ('Cutplanes', '40f'),
         ('HeadTransform', '%df' % (16 * U)), ('HandleTransformsFirst', '%df' % (16 * U)),
         ('HandleTransformsSecond', '%df' % (16 * U)), ('ShaderVariant', 'i'),
         ('ShaderRenderID', 'i'), ('ColorMatrix', '4i'), ('ColorPalette', 'i'),
         ('AttachedShaderVariant', 'i'), ('AttachedShaderRenderID', 'i'),
         ('AttachedColorMatrix', '4i'), ('AttachedColorPalette', 'i'),
         ('CountingPointUniqueID', 'i'), ('ROI', '6f'), ('RotationCount', 'i'),
         ('RotationDirection', '3f'), ('RotationPoint', '3f'), ('RecordVersion', 'i')]),
    (2, [('MeshTransformation', '16f'), ('AttachedMeshTransformation', '16f')]),
    (3, [('UserColors', '%dI' % U)]),
    (4, [('ShouldClearWhiteboard', 'B'), ('AreMenusOpen', 'I')]),
    (5, [('SurfaceGlobalOpacity', 'f')]),
    (6, [('UserEmotions', '%dB' % U)]),
    (7, [('ConfettiBuffer', 'dB' * U)]),
    (8, [('IsRoomOn', 'B'), ('SkyboxID', 'i')]),
    (9, [('NarrationState', 'B'), ('InactiveUsers', '%dB' % U)]),
    (10, [('MutedUsers', 'I'), ('PartyMode', 'd')]),
    (11, [('RoiLocked', 'B'), ('NarrationMenuState', 'H'), ('NarrationMenuTransform', '16f')]),
    (12, [('NarrationViewerPosition', '3f'), ('NarrationViewerLookDirection', '3f')]),
    (13, [('RoomBrightness', 'f'), ('UseAutoBrightness', 'B')]),
    (14, [('MVDTransformation', '16f'), ('MVDAxisIndex', '4i')]),
    (15, [('AreLeftRadialMenusOpen', 'I'), ('AreRightRadialMenusOpen', 'I'),
          ('OverlapMasks', 'B')]),
    (16, [('CutMeshes', 'B'), ('MeshCutDistance', 'f')]),
    (17, [('TimepointID', 'I'), ('AttachedTimepointID', 'I'), ('IsMoviePlaying', 'B'),
          ('IsAttachedMoviePlaying', 'B'), ('FrameHz', 'B'), ('AttachedFrameHz', 'B')]),
    (18, [('MultiTrackingHash', '65s')]),
    (19, [('FurnitureSettingID', 'B')]),
    (20, [('ChairCount', 'B')]),
    (21, [('UserAvatarVersions', '%dB' % U)]),
    (22, [('IsMirrorModeEnabled', 'B')]),
    (23, [('UserAudioBufferMeans', '%di' % U)]),
    (24, [('RayCasterTransform', '16f'), ('IsRayCasterSaved', 'B')]),
    (25, [('DroneCameraTransform', '16f')]),
    (26, [('MVDSource', 'B')]),
    (27, [('LeftRadialMenuSelection', '%dB' % U), ('RightRadialMenuSelection', '%dB' % U),
          ('IsShowingMasks', 'i'), ('SpinData', 'B')]),
    (28, [('CutplaneAngleOffset', '%df' % U), ('HardwareType', '%dB' % U)]),
    (29, [('MenuPanelVisibility', 'I')]),
    (30, [('IsPassthroughModeEnabled', 'B')]),
    (32, [('CutplaneChannels', '10B')]),
]


def fmt_value(v):
    if isinstance(v, bytes):
        return v.rstrip(b'\0').decode('latin-1')
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (list, tuple)):
        return ','.join(fmt_value(x) for x in v)
    return str(v)


def read_list(r, element):
    n = r.one('i')
    if n < 0:
        raise ValueError('negative count')
    return [element(r) for _ in range(n)]


def read_map(r, key, value):
    return [(key(r), value(r)) for _ in range(r.one('i'))]


def f(fmt):
    return lambda r: r.take(fmt) if len(fmt) > 1 or fmt[0].isdigit() else r.one(fmt)


def raster(r):
    dtype, x, y, z = r.take('4i')
    bytes_per_voxel = [1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8][dtype]
    voxels = r.take('%ds' % (x * y * z * bytes_per_voxel))[0]
    return (dtype, x, y, z, list(voxels))


def graph(r):
    version = r.one('i')
    points = read_map(r, f('q'), lambda r: r.take('qi3fH'))
    links = read_list(r, lambda r: r.take('qq'))
    tracks = read_map(r, f('q'), lambda r: r.take('qq3iH'))
    return (version, points, links, tracks)


STRING = lambda r: r.string()
STRINGS = lambda r: read_list(r, STRING)

SECTIONS = [
    ('OpenedProject', STRING), ('AttachedProject', STRING), ('ShaderUniforms', STRING),
    ('AttachedShaderUniforms', STRING), ('ToolNamesFirst', STRINGS), ('ToolNamesSecond', STRINGS),
    ('UserGeometry', STRINGS),
    ('CountingPoints', lambda r: read_list(r, f('3fii'))),
    ('CountingPointColorMap', lambda r: read_map(r, f('i'), f('i'))),
    ('ArrowDecorations', lambda r: read_list(r, f('4f4f2f4i4ifffi'))),
    ('BoxDecorations', lambda r: read_list(r, f('4f4f4i4ifi'))),
    ('UserNames', STRINGS), ('UserAffiliations', STRINGS),
    ('WhiteboardStrokes', lambda r: read_list(r, f('8if'))),
    ('AngleMeasurements', lambda r: read_list(r, f('3f3f3ff'))),
    ('LengthMeasurements', lambda r: read_list(r, lambda r: read_list(r, f('3fff')))),
    ('SurfaceTagOpacities', lambda r: read_map(r, STRING, f('f'))),
    ('MaskStrokes', lambda r: read_list(r, f('4fI16f'))),
    ('TransferFunctionColors', lambda r: read_list(r, f('f3f'))),
    ('TransferFunctionOpacity', lambda r: read_list(r, f('ff'))),
    ('IndependentMeshTransforms', lambda r: read_map(r, STRING, f('16f'))),
    ('PaletteHash', STRING), ('PaletteRaster', raster), ('AttachedPaletteRaster', raster),
    ('AttachedPaletteHash', STRING),
    ('MultiTrackingSeries',
     lambda r: read_map(r, f('i'), lambda r: (r.take('3i'), read_map(r, f('i'), f('3f'))))),
    ('UserAvatarURLs', STRINGS),
    ('DrawingPoints', lambda r: read_list(r, f('10fHii'))),
    ('Labels', lambda r: read_list(r, lambda r: (r.take('3f'), r.string(), r.one('f')))),
    ('SelectedMesh', STRING),
    ('MaskIdTexelPairs', lambda r: read_list(r, f('HI'))),
    ('LeaderLabels', lambda r: read_list(
        r, lambda r: (r.one('i'), r.take('3f'), r.string(), r.one('f'), r.take('3f')))),
    ('ProjectMeshes', STRINGS),
    ('MeshOpacities', lambda r: read_map(r, STRING, f('f'))),
    ('LineageTrackingGraph', graph),
]
assert len(SECTIONS) == 35


def decode_world_state(r, out):
    version = None
    for since, fields in GROUPS:
        if since and since > version:
            continue
        for name, fmt in fields:
            values = r.take(fmt)
            if name == 'ConfettiBuffer':
                values = [(values[2 * u], values[2 * u + 1]) for u in range(U)]
                out.append((name, ';'.join('%r,%d' % c for c in values)))
                continue
            out.append((name, fmt_value(values[0] if len(values) == 1 else values)))
            if name == 'RecordVersion':
                version = values[0]
    count = r.one('Q')
    offsets = r.take('%dQ' % count)
    data = r.blob()
    out.append(('SectionCount', str(count)))
    for i in range(35):
        start = offsets[min(i, count - 1)]
        present = (offsets[i] != offsets[i - 1]) if 0 < i < count else (i == 0 and start != len(data))
        if not present:
            out.append((SECTIONS[i][0], '<absent>'))
            continue
        value = SECTIONS[i][1](Reader(data[start:]))
        out.append((SECTIONS[i][0], fmt_value(value) if not isinstance(value, list) else repr(value)))
    if version >= 31:
        out.append(('SupplementalImageName', r.string()))
        out.append(('SupplementalImage', r.blob().decode('latin-1')))
    return version


# ---- writers ----

def group_bytes(values, version):
    out = b''
    for since, fields in GROUPS:
        if since and since > version:
            continue
        for name, fmt in fields:
            v = values[name]
            out += struct.pack('<' + fmt, *v) if isinstance(v, (list, tuple)) else struct.pack('<' + fmt, v)
    return out


def defaults():
    ident = [1.0 if c == r else 0.0 for c in range(4) for r in range(4)]
    projection = ident[:]
    projection[15] = 1.2
    v = {}
    for since, fields in GROUPS:
        for name, fmt in fields:
            n = struct.calcsize('<' + fmt)
            if fmt.endswith('s'):
                v[name] = b''
            elif len(struct.unpack('<' + fmt, bytes(n))) == 1:
                v[name] = 0
            else:
                v[name] = [0] * len(struct.unpack('<' + fmt, bytes(n)))
    v['ProjectTransformation'] = projection
    v['AttachedProjectTransformation'] = projection[:]
    for name in ('ShaderVariant', 'ShaderRenderID', 'ColorPalette', 'AttachedShaderVariant',
                 'AttachedShaderRenderID', 'AttachedColorPalette', 'SkyboxID'):
        v[name] = -1
    v['ColorMatrix'] = [-1] * 4
    v['AttachedColorMatrix'] = [-1] * 4
    v['RecordVersion'] = 32
    v['IsRoomOn'] = 1
    v['RoomBrightness'] = 1.0
    v['UseAutoBrightness'] = 1
    v['DroneCameraTransform'] = ident
    v['IsShowingMasks'] = 60
    v['HardwareType'] = [6] * U
    v['CutplaneChannels'] = [15] * 10
    return v


def s(text):
    data = text.encode()
    return struct.pack('<i', len(data)) + data


def strings(items):
    return struct.pack('<i', len(items)) + b''.join(s(x) for x in items)


def default_sections():
    empty = struct.pack('<i', 0)
    users = strings([''] * U)
    graph0 = struct.pack('<i', 0) + empty * 3
    raster0 = struct.pack('<4i', 0, 0, 0, 0)
    nodes = struct.pack('<i', U) + bytes(50 * U)
    sec = [s('')] * 4 + [users] * 3 + [empty] * 4 + [users] * 2 + [empty] * 8 + \
        [s(''), raster0, raster0, s(''), empty, users, nodes, empty, s(''), empty, empty, empty,
         empty, graph0]
    assert len(sec) == 35
    return sec


def table(sections, count=35):
    offsets, data = [], b''
    for value in sections[:count]:
        offsets.append(len(data))
        data += value
    return struct.pack('<Q', count) + struct.pack('<%dQ' % count, *offsets) + \
        struct.pack('<Q', len(data)) + data


def world_state_v20():
    v = defaults()
    v['RecordVersion'] = 20
    v['StateVersion'] = 77
    v['SkyboxID'] = 4
    v['ChairCount'] = 9
    v['FurnitureSettingID'] = 2
    v['MultiTrackingHash'] = b'py-hash'
    sec = default_sections()
    sec[0] = s('from-python.vlp')
    return group_bytes(v, 20) + table(sec)


def world_state_default(version=32, image=(b'', b'')):
    v = defaults()
    v['RecordVersion'] = version
    out = group_bytes(v, version) + table(default_sections())
    if version >= 31:
        out += s(image[0].decode()) + struct.pack('<Q', len(image[1])) + image[1]
    return out


def narration_v4():
    out = struct.pack('<HI', 4, 1234)
    out += strings(['brain.vlp', 'second.vlp']) + strings(['notes.txt'])
    out += struct.pack('<i', 42)
    out += struct.pack('<Q', 5) + b'REC01'
    out += struct.pack('<Q', 3) + b'PRV'
    out += struct.pack('<Q', 4) + b'AUDI'
    # index: two entries, the second of them at time 2.0, the same time twice
    entries = [(0.5, 11), (2.0, 22), (2.0, 33)]
    out += struct.pack('<i', len(entries))
    for time, offset in entries:
        out += struct.pack('<d', time) + world_state_default() + struct.pack('<Q', offset)
    # thumbnails: one 4 x 1 x 1 R8 raster
    out += struct.pack('<i', 1) + struct.pack('<d', 1.5) + struct.pack('<4i', 0, 4, 1, 1) + b'\x01\x02\x03\x04'
    return out


def narration_stream():
    body = struct.pack('<I', 500) + s('py.vlp')
    return struct.pack('<di', 0.0, len(body)) + body


def narration_head(version):
    out = struct.pack('<HI', version, 77)
    out += strings(['py.vlp']) + strings([])
    out += struct.pack('<i', 3)
    stream = narration_stream()
    out += struct.pack('<Q', len(stream)) + stream
    out += struct.pack('<Q', 0)  # an empty preview
    return out


def narration_v1():
    return narration_head(1)


def narration_v3():
    out = narration_head(3)
    out += struct.pack('<Q', 8) + b'RIFF\x00\x00\x00\x00'
    out += struct.pack('<i', 1) + struct.pack('<d', -1.0) + world_state_default()
    out += struct.pack('<Q', 0)
    return out


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == 'decode':
        data = open(path, 'rb').read()
        r = Reader(data)
        out = []
        decode_world_state(r, out)
        if r.pos != len(data):
            raise SystemExit('%d bytes left over' % (len(data) - r.pos))
        for name, value in out:
            print('%s=%s' % (name, value))
    elif command == 'write-v20':
        open(path, 'wb').write(world_state_v20())
    elif command == 'write-narration-v4':
        open(path, 'wb').write(narration_v4())
    elif command == 'write-narration-v1':
        open(path, 'wb').write(narration_v1())
    elif command == 'write-narration-v3':
        open(path, 'wb').write(narration_v3())
    else:
        raise SystemExit('unknown command ' + command)


if __name__ == '__main__':
    main()

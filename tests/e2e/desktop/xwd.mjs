// Screenshots under Xvfb without an image tool: Xvfb started with `-fbdir DIR` keeps its screen in DIR/Xvfb_screen0
// as an XWD image; a region of it is cut out and written as a PNG.
import fs from 'node:fs';
import zlib from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

export function encodePNG(width, height, rgba) {
  const raw = Buffer.alloc(height * (1 + 4 * width));
  for (let y = 0; y < height; y++) {
    raw[y * (1 + 4 * width)] = 0;
    rgba.copy(raw, y * (1 + 4 * width) + 1, y * 4 * width, (y + 1) * 4 * width);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The region { x, y, width, height } of the XWD screen file as RGBA pixels.
export function readScreen(file, region) {
  const buf = fs.readFileSync(file);
  const be = buf.readUInt32BE(0) < 0x10000;
  const u32 = (i) => (be ? buf.readUInt32BE(i * 4) : buf.readUInt32LE(i * 4));
  const [headerSize, , format, , width, height] = [0, 1, 2, 3, 4, 5].map(u32);
  const byteOrder = u32(7);
  const bpp = u32(11);
  const bytesPerLine = u32(12);
  const [redMask, greenMask, blueMask] = [u32(14), u32(15), u32(16)];
  const ncolors = u32(19);
  if (format !== 2 || bpp !== 32) throw new Error(`unexpected XWD image: format ${format}, ${bpp} bits per pixel`);
  const data = headerSize + ncolors * 12;
  const shift = (mask) => Math.log2(mask & -mask);
  const { x: rx = 0, y: ry = 0, width: rw = width, height: rh = height } = region ?? {};
  const out = Buffer.alloc(rw * rh * 4);
  for (let y = 0; y < rh; y++) {
    for (let x = 0; x < rw; x++) {
      const at = data + (ry + y) * bytesPerLine + (rx + x) * 4;
      const px = byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at);
      const o = (y * rw + x) * 4;
      out[o] = (px & redMask) >>> shift(redMask);
      out[o + 1] = (px & greenMask) >>> shift(greenMask);
      out[o + 2] = (px & blueMask) >>> shift(blueMask);
      out[o + 3] = 255;
    }
  }
  return { width: rw, height: rh, rgba: out };
}

export function screenshot(file, region, png) {
  const { width, height, rgba } = readScreen(file, region);
  fs.writeFileSync(png, encodePNG(width, height, rgba));
}

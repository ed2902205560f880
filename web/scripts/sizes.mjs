// Per page, the JavaScript and CSS a first visit transfers (gzip), against the 80 KiB budget.
// Usage: node scripts/sizes.mjs [dist directory] (default: dist)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const dist = process.argv[2] ?? 'dist';
const BUDGET = 80 * 1024;
const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(dist, file)), { level: 9 }).length;

// A page's assets: its <script>, modulepreload and stylesheet links, and what those scripts import statically.
function assetsOf(html) {
  const found = new Set();
  for (const m of html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)) found.add(m[1]);
  // A Set iterates over what is added while iterating: nested imports are followed too.
  for (const file of found) {
    if (!file.endsWith('.js')) continue;
    const code = fs.readFileSync(path.join(dist, file), 'utf8');
    for (const m of code.matchAll(/from\s*"\.\/([^"]+\.js)"/g)) found.add('assets/' + m[1]);
  }
  return [...found];
}

let over = false;
console.log('page            JS+CSS gzip');
for (const page of fs.readdirSync(dist).filter((f) => f.endsWith('.html')).sort()) {
  const files = assetsOf(fs.readFileSync(path.join(dist, page), 'utf8'));
  const total = files.reduce((n, f) => n + gz(f), 0);
  over ||= total > BUDGET;
  console.log(`${page.padEnd(16)}${(total / 1024).toFixed(1).padStart(6)} KiB${total > BUDGET ? '  OVER BUDGET' : ''}`);
}
process.exit(over ? 1 : 0);

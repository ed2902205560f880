// Access keys made and shown on this page.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** A new random key, "cv-" and 32 letters and digits from the browser's secure random source. */
export function randomKey(): string {
  let out = 'cv-';
  while (out.length < 35) {
    for (const b of crypto.getRandomValues(new Uint8Array(48))) {
      // 248 = 4 × 62: bytes above it are skipped so that every character is equally likely.
      if (b < 248 && out.length < 35) out += ALPHABET[b % 62];
    }
  }
  return out;
}

/** The key with its middle hidden, as the channel keys are shown. */
export function maskKey(key: string): string {
  if (!key) return '';
  if (key.length <= 8) return '****';
  return key.slice(0, 6) + '****' + key.slice(-4);
}

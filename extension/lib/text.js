// Text from pages, made fit to send: a browser writes a lone half of a
// surrogate pair as an escape that strict JSON readers refuse, and a page
// can make an address or a title as long as it likes.

// Lone surrogate halves become U+FFFD.
export function wellFormed(text) {
  return typeof text.toWellFormed === 'function' ?
      text.toWellFormed() :
      text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
          '\uFFFD');
}

// Bytes a code point takes in a JSON string, UTF-8 encoded.
function escapedSize(codePoint) {
  if (codePoint === 0x22 || codePoint === 0x5C) {
    return 2;
  }
  if (codePoint < 0x20) {
    return 6;
  }
  if (codePoint < 0x80) {
    return 1;
  }
  if (codePoint < 0x800) {
    return 2;
  }
  return codePoint < 0x10000 ? 3 : 4;
}

// The text, well formed and cut on a whole character so that it takes at
// most `limit` bytes once written as JSON (quotes not counted).
export function bounded(text, limit) {
  const whole = wellFormed(typeof text === 'string' ? text : '');
  // Most text is far below its limit: no need to count.
  if (whole.length * 6 <= limit) {
    return whole;
  }
  let size = 0;
  let end = 0;
  for (const c of whole) {
    size += escapedSize(c.codePointAt(0));
    if (size > limit) {
      return whole.slice(0, end);
    }
    end += c.length;
  }
  return whole;
}

// What a response or a document is, as the browser reads its type.

// Types of documents that run script as a page does. An SVG document shown
// in a window is a document with script like an HTML page, not the picture
// an <img> shows.
const PAGE_TYPES = new Set(['text/html', 'application/xhtml+xml', 'image/svg+xml']);

const TOKEN = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

// "Text/HTML; charset=utf-8" -> "text/html". Of a list, the last entry that
// is a type wins, as browsers read one ("text/plain, text/html" is HTML).
export function mediaType(value) {
  if (typeof value !== 'string') {
    return '';
  }
  let type = '';
  for (const part of value.split(',')) {
    const essence = part.split(';')[0].trim().toLowerCase();
    const slash = essence.indexOf('/');
    if (slash > 0 && TOKEN.test(essence.slice(0, slash)) && TOKEN.test(essence.slice(slash + 1)) &&
        essence !== '*/*') {
      type = essence;
    }
  }
  return type;
}

export function isPage(type) {
  return PAGE_TYPES.has(type);
}

// A response the browser saves instead of showing.
export function isAttachment(disposition) {
  return typeof disposition === 'string' &&
      disposition.split(';')[0].trim().toLowerCase() === 'attachment';
}

// The type a data: address declares ("data:text/html;base64,..." -> "text/html").
export function dataType(url) {
  const comma = url.indexOf(',');
  return mediaType(url.slice(5, comma < 0 ? undefined : comma)) || 'text/plain';
}

export function withoutFragment(url) {
  const at = url.indexOf('#');
  return at < 0 ? url : url.slice(0, at);
}

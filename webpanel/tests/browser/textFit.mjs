// The check of text that does not fit, on the page as the browser lays it out (the page's side of
// the widgets' text-fit check in test support): under a root element, every visible text is
// measured where it is drawn, and one line is told for each
//   - text cut off by an element that clips what overflows it ("clipped"), and a button or a
//     chart's text too long for its box;
//   - two texts, or a text and a control, that meet on a line with less than a space between them
//     ("run together": "My first set-upNotes with..."), or overlap;
//   - a chart's text outside its chart, or over another of its texts.
// Returns the lines (none when everything fits).

/** What is checked: the screen's view, where the screens' texts are (the title and navigation
 * bars are laid out by pixels of their own). */
export async function unfitTexts(page, root = '#view') {
  return page.evaluate((selector) => {
    // Less than this between two texts on a line reads as one word (a space is 4 px or more in
    // the page's fonts).
    const MIN_GAP = 2;
    const ATOMIC = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'IMG', 'PROGRESS', 'CANVAS']);
    const top = document.querySelector(selector);
    if (!top) return [`no ${selector}`];
    const problems = [];
    const name = (node) => {
      const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      const label = element.id ? `#${element.id}` : element.tagName.toLowerCase();
      const text = (node.textContent || node.value || node.getAttribute?.('alt') || '').trim().replace(/\s+/g, ' ');
      return `${label} "${text.length > 60 ? text.slice(0, 57) + '...' : text}"`;
    };
    const visible = (element) => {
      if (element.closest('[hidden]')) return false;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || style.display === 'none') return false;
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0;
    };
    const inSvg = (element) => element.closest('svg') !== null;
    const inAtomic = (element) => {
      for (let node = element; node && node !== top.parentElement; node = node.parentElement) {
        if (ATOMIC.has(node.tagName)) return true;
      }
      return false;
    };
    // Where a text is laid out in lines: its nearest ancestor that is no inline box.
    const containerOf = (element) => {
      let node = element;
      while (node !== top && getComputedStyle(node).display.startsWith('inline') && !ATOMIC.has(node.tagName)) {
        node = node.parentElement;
      }
      return node;
    };
    // The boxes of a text node's words, one per line, without the spaces at its ends.
    const textRects = (text) => {
      const content = text.textContent;
      const start = content.search(/\S/);
      if (start < 0) return [];
      const end = content.length - (content.length - content.trimEnd().length);
      const range = document.createRange();
      range.setStart(text, start);
      range.setEnd(text, end);
      return [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0);
    };

    // Pieces of each line container: text runs, controls and inline blocks, and the contents of
    // flex and grid items (whose boxes may stretch beyond what they show).
    const pieces = new Map();
    const add = (container, rect, owner) => {
      if (!pieces.has(container)) pieces.set(container, []);
      pieces.get(container).push({ rect, owner });
    };
    const contentRects = (element) => {
      const rects = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (visible(text.parentElement)) rects.push(...textRects(text));
      }
      for (const inner of element.querySelectorAll('button, input, select, textarea, img, progress, svg')) {
        if (visible(inner)) rects.push(inner.getBoundingClientRect());
      }
      return rects;
    };
    const union = (rects) =>
      rects.length === 0
        ? undefined
        : {
            left: Math.min(...rects.map((r) => r.left)),
            right: Math.max(...rects.map((r) => r.right)),
            top: Math.min(...rects.map((r) => r.top)),
            bottom: Math.max(...rects.map((r) => r.bottom)),
          };

    const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const parent = text.parentElement;
      if (!parent || !visible(parent) || inSvg(parent) || inAtomic(parent)) continue;
      const rects = textRects(text);
      if (rects.length === 0) continue;
      const container = containerOf(parent);
      for (const rect of rects) add(container, rect, text);
      // Cut off by an ancestor that hides what overflows it.
      for (let node = parent; node && node !== document.body; node = node.parentElement) {
        const style = getComputedStyle(node);
        const clipsX = style.overflowX === 'hidden' || style.overflowX === 'clip';
        const clipsY = style.overflowY === 'hidden' || style.overflowY === 'clip';
        if (!clipsX && !clipsY) continue;
        const box = node.getBoundingClientRect();
        const out = rects.some(
          (rect) =>
            (clipsX && (rect.left < box.left - 1 || rect.right > box.right + 1)) ||
            (clipsY && (rect.top < box.top - 1 || rect.bottom > box.bottom + 1)),
        );
        if (out) {
          problems.push(`clipped: ${name(text)} by ${name(node)}`);
          break;
        }
      }
    }
    for (const element of top.querySelectorAll('*')) {
      if (!visible(element) || inSvg(element) || element === top) continue;
      const parent = element.parentElement;
      const parentDisplay = parent ? getComputedStyle(parent).display : '';
      const flexItem = /flex|grid/.test(parentDisplay) && !parentDisplay.startsWith('inline');
      const display = getComputedStyle(element).display;
      if (ATOMIC.has(element.tagName)) {
        if (inAtomic(parent)) continue;
        add(containerOf(parent), element.getBoundingClientRect(), element);
        // A button's label wider than the button.
        if (element.tagName === 'BUTTON' && element.scrollWidth > element.clientWidth + 1) {
          problems.push(`clipped: ${name(element)} needs ${element.scrollWidth} px, has ${element.clientWidth}`);
        }
      } else if (flexItem || display.startsWith('inline-')) {
        if (inAtomic(element)) continue;
        const extent = union(contentRects(element));
        if (extent) add(flexItem ? parent : containerOf(parent), extent, element);
      }
    }

    const sameLine = (a, b) => {
      const overlap = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      return overlap > 0.5 * Math.min(a.bottom - a.top, b.bottom - b.top);
    };
    const contains = (outer, inner) => outer.contains(inner);
    for (const list of pieces.values()) {
      for (const a of list) {
        // The nearest piece that starts at or right of a's start on its line.
        let next;
        for (const b of list) {
          if (b === a || b.owner === a.owner || !sameLine(a.rect, b.rect)) continue;
          // A piece made of the other's content is no neighbour of it.
          if (a.owner.nodeType === Node.ELEMENT_NODE && contains(a.owner, b.owner)) continue;
          if (b.owner.nodeType === Node.ELEMENT_NODE && contains(b.owner, a.owner)) continue;
          if (b.rect.left < a.rect.left || (b.rect.left === a.rect.left && b.rect.right < a.rect.right)) continue;
          if (!next || b.rect.left < next.rect.left) next = b;
        }
        if (next && next.rect.left - a.rect.right < MIN_GAP) {
          problems.push(`run together: ${name(a.owner)} | ${name(next.owner)}`);
        }
      }
    }

    // Charts: their texts inside them, apart from each other.
    for (const svg of top.querySelectorAll('svg')) {
      if (!visible(svg)) continue;
      const box = svg.getBoundingClientRect();
      const texts = [...svg.querySelectorAll('text')].filter((text) => text.textContent.trim() !== '');
      const rects = texts.map((text) => text.getBoundingClientRect());
      const label = svg.id ? `svg#${svg.id}` : 'svg';
      texts.forEach((text, i) => {
        const r = rects[i];
        if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) {
          problems.push(`outside ${label}: "${text.textContent}"`);
        }
        for (let j = i + 1; j < texts.length; j += 1) {
          const s = rects[j];
          if (r.left < s.right - 0.5 && s.left < r.right - 0.5 && r.top < s.bottom - 0.5 && s.top < r.bottom - 0.5) {
            problems.push(`overlap in ${label}: "${text.textContent}" | "${texts[j].textContent}"`);
          }
        }
      });
    }
    return [...new Set(problems)];
  }, root);
}

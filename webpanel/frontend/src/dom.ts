// Small helpers to build the screens.

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    element.setAttribute(name, value);
  }
  for (const child of children) {
    element.append(child);
  }
  return element;
}

export function button(id: string, label: string, onClick: () => void): HTMLButtonElement {
  const element = el('button', { id, type: 'button' }, label);
  element.addEventListener('click', onClick);
  return element;
}

/** A property record in its JSON form: a named value, whose children a group holds in "value". */
export interface PropertyJson {
  type?: string;
  name?: string;
  value?: unknown;
}

export function childOf(group: PropertyJson | undefined, name: string): PropertyJson | undefined {
  const children = Array.isArray(group?.value) ? (group?.value as PropertyJson[]) : [];
  return children.find((child) => child.name === name);
}

export function childValue<T>(group: PropertyJson | undefined, name: string, fallback: T): T {
  const child = childOf(group, name);
  return child === undefined || child.value === undefined ? fallback : (child.value as T);
}

/** How a cycle is told to the user: from 1, as the acquisition screen and the exported tables
 * count them (the file numbers them from 0). */
export function cycleLabel(cycle: number): string {
  return String(cycle + 1);
}

/** "s" unless the count is exactly 1. */
export function s(count: number): string {
  return count === 1 ? "" : "s";
}

/** "n" unless the count is exactly 1 (se moverá / se moverán). */
export function n2(count: number): string {
  return count === 1 ? "" : "n";
}

const MONTHS = [
  "enero",
  "febrero",
  "marzo",
  "abril",
  "mayo",
  "junio",
  "julio",
  "agosto",
  "septiembre",
  "octubre",
  "noviembre",
  "diciembre",
];

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** When a batch started, in the local time zone: "Hoy, 9:05", "Ayer" or "17 de diciembre de 2026". */
export function formatActivityDate(iso: string, now: Date = new Date()): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  if (sameDay(date, now)) {
    return `Hoy, ${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
  }
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return "Ayer";
  return `${date.getDate()} de ${MONTHS[date.getMonth()]} de ${date.getFullYear()}`;
}

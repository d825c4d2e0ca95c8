// The font chunks of the hotkey sheet (ui/sheetFonts.ts): a TrueType face as Base64 text.
declare module 'virtual:sheet-font/regular' {
  const face: string;
  export default face;
}
declare module 'virtual:sheet-font/bold' {
  const face: string;
  export default face;
}

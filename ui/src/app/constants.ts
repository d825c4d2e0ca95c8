export const PRODUCT_NAME = 'Lumisk';
// Set by the build from the project version (projectVersion.ts).
declare const __LUMISK_VERSION__: string;
export const APP_VERSION = __LUMISK_VERSION__;
export const FOOTER_YEAR = '2026';
export const MAKER_NAME = 'Orvadel';

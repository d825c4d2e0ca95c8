export const PRODUCT_NAME = 'Lumisk';
export const APP_VERSION = '2.1.0';
export const FOOTER_YEAR = '2026';
export const MAKER_NAME = 'Orvadel';

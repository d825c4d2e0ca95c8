// ESLint for the page (ui/) and the window's end-to-end tests (e2e/). Run
// through scripts/lint, or from this folder:
//   npx eslint
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const ui = path.resolve(import.meta.dirname, '../../ui');
const e2e = path.resolve(import.meta.dirname, '../../e2e');

// Imports point one way: shared code -> features -> app. The shared folders are
// named here; every other folder of ui/src is a feature, so a new feature is
// covered without touching this file.
const APP = ['./src/app', './src/main.tsx'];
// services/ is the registry through which features reach each other.
const SHARED = ['components', 'i18n', 'lib', 'platform', 'services', 'stores', 'styles', 'test'];
const features = fs
  .readdirSync(path.join(ui, 'src'), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && entry.name !== 'app' && !SHARED.includes(entry.name))
  .map((entry) => entry.name)
  .sort();

const boundaryZones = [
  ...features.map((feature) => ({
    target: `./src/${feature}`,
    from: APP,
    message: 'A feature never imports the app layer (ui/src/app/): the app imports and wires features.',
  })),
  ...features.flatMap((feature) =>
    features
      .filter((other) => other !== feature)
      .map((other) => ({
        target: `./src/${feature}`,
        from: `./src/${other}`,
        except: ['./index.ts', './index.tsx'],
        message: `Use the public entry of '${other}' (ui/src/${other}/index.ts), not its internals.`,
      })),
  ),
  ...SHARED.map((folder) => ({
    target: `./src/${folder}`,
    from: [...APP, ...features.map((feature) => `./src/${feature}`)],
    message: 'Shared code never imports a feature or the app layer.',
  })),
];

export default tseslint.config(
  {
    basePath: ui,
    ignores: ['dist/**', 'node_modules/**', 'e2e/_*.e2e.ts'],
  },
  {
    basePath: ui,
    files: ['**/*.{ts,tsx,js,mjs}'],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat['recommended-latest']],
    plugins: { 'import-x': importX },
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: globals.browser,
    },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] })],
      // The files the cycle check reads the imports of; without them it sees
      // only plain JavaScript and finds no cycle at all.
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: ui, zones: boundaryZones }],
      // Modules that import each other see each other half-initialised at
      // start-up, and the order they load in decides which one does. Type-only
      // imports count too: a type that two modules share belongs to the leaf.
      'import-x/no-cycle': ['error', { includeTypes: true }],
      // Missed dependencies are how a stale value or a missed re-subscribe gets in.
      'react-hooks/exhaustive-deps': 'error',
      // Flags every component taken from the area registry's store, which is a
      // stable value, not one created during render.
      'react-hooks/static-components': 'off',
      // Advice about extra renders, not a fault; the effects it flags follow props.
      'react-hooks/set-state-in-effect': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    basePath: ui,
    files: ['e2e/**', 'bench/**', 'vite.config.ts', '**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Test code reads untyped JSON off the wire and builds partial fakes.
    basePath: ui,
    files: ['e2e/**', 'bench/**', '**/*.test.{ts,tsx}'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // The window's end-to-end tests: plain JavaScript modules run by Node.
    basePath: e2e,
    ignores: ['node_modules/**'],
  },
  {
    basePath: e2e,
    files: ['*.mjs'],
    extends: [js.configs.recommended, importX.flatConfigs.recommended],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: globals.node,
      // Parsed with the types TypeScript infers for JavaScript (and those of
      // the .d.mts files beside it), which the promise rules need.
      parser: tseslint.parser,
      parserOptions: { project: path.join(import.meta.dirname, 'tsconfig.e2e.json') },
    },
    plugins: { '@typescript-eslint': tseslint.plugin },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.mjs', '.js', '.json'] })],
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      // A call of an async helper without await lets a test end, or go on,
      // before what it waited for has happened, and its failure goes unseen.
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      'prefer-const': 'error',
      'no-var': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'import-x/no-duplicates': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-useless-path-segments': 'error',
      'import-x/no-extraneous-dependencies': ['error', { packageDir: e2e }],
    },
  },
);
